// The calibration core against the simulated Trevalon-200 (control interface on the in-process
// HID bus) and its simulated audio driver registered in-process, on the faster platform clock.
#pragma once

#include "sound/driver/in_process/registration.h"
#include "sim/audio_driver.h"
#include "sound/sound_port.h"
#include "tests/device/daq_fixture.h"

namespace testsupport {

class MeasurementTest : public DaqTest {
protected:
    void SetUp() override {
        DaqTest::SetUp();
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
    }
    void TearDown() override {
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
        DaqTest::TearDown();
    }
    static void RegisterDriver(const sim::AudioDriverOptions& options = {}) {
        sim::RegisterSimulatedAudioDriver(options);
    }
};

}  // namespace testsupport
