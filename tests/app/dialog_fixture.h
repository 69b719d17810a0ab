// The calibration dialog on the headless window system, against the simulated Trevalon-200 (its
// control interface on the in-process HID bus, its audio driver registered in-process), with the
// platform clock running faster. Tests operate it as the operator would and read the screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/brindle_dlg.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "sim/audio_driver.h"
#include "sound/driver/in_process/registration.h"
#include "sound/sound_port.h"
#include "tests/device/daq_fixture.h"
#include "ui/headless/headless_ui.h"

namespace apptest {

class DialogTest : public testsupport::DaqTest {
protected:
    void SetUp() override {
        DaqTest::SetUp();
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
        ui::InstallWindowSystem(&ui);
    }

    void TearDown() override {
        CloseDialog();
        ui::InstallWindowSystem(nullptr);
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
        DaqTest::TearDown();
    }

    // The simulated Trevalon-200's audio driver with these options (before the first measurement).
    static void RegisterDriver(const sim::AudioDriverOptions& options) {
        sim::RegisterSimulatedAudioDriver(options);
    }
    static sim::AudioDriverOptions DriverWithMeans(sim::AudioChannelSignal left,
                                                   sim::AudioChannelSignal right) {
        sim::AudioDriverOptions options;
        options.signals = {left, right};
        return options;
    }

    // Opens the dialog as the program does and waits until the device connection is usable.
    void OpenDialog() {
        dialog = std::make_unique<brindle::CBrindleDlg>();
        {
            PatientOpen patient;
            ASSERT_TRUE(dialog->Create(brindle::CBrindleDlg::IDD));
        }
        WaitForLibrary();
    }

    // The dialog's end: its destructor stops the capture and closes the library's connection,
    // which gives the poll thread 1000 ms, so it runs at the real rate.
    void CloseDialog() {
        testsupport::FastClock realTime(1.0);
        dialog.reset();
    }

    void Measure() {
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        ASSERT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
        ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    }

    // Runs the dialog's timers until condition holds, for as long as a test is willing to wait
    // for anything (real time): for "it happens", never for "it happens in time".
    template <class Condition>
    bool PumpPatiently(Condition condition) {
        constexpr std::uint32_t kPumpMs = 50;
        return testsupport::WaitPatiently([&] { return ui.PumpUntil(condition, kPumpMs); });
    }

    std::string Offsets() const {
        return ui.Text(IDC_OFFSET_LEFT) + " " + ui.Text(IDC_OFFSET_RIGHT);
    }

    ui::HeadlessWindowSystem ui{brindle::DialogTemplates()};
    std::unique_ptr<brindle::CBrindleDlg> dialog;
};

}  // namespace apptest
