// Drivers for the sound tests, offered to the host through in-process registration: the manual
// driver (manual_driver.h), and
// - LiveDriver: keeps one driver object alive for the test, so that every load of its name gets
//   that same object (with a reference of its own) and the test can reach into it meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sound/driver/in_process/registration.h"
#include "sim/asio_abi.h"
#include "sim/audio_driver.h"
#include "tests/sound/manual_driver.h"
#include "sound/sound_port.h"

namespace soundtest {

// One driver object for every load of a name while the test holds it.
template <typename Driver>
class LiveDriver {
public:
    LiveDriver(const std::string& name, Driver* driver) : name_(name), driver_(driver) {
        sound::driver::RegisterInProcessDriver(name, "{00000000-0000-0000-0000-000000000000}",
                                              [driver]() -> void* {
                                                  driver->AddRef();
                                                  return static_cast<abi::DriverInterface*>(driver);
                                              });
    }
    ~LiveDriver() {
        sound::driver::UnregisterInProcessDriver(name_);
        driver_->Release();
    }
    Driver* operator->() const { return driver_; }
    Driver* get() const { return driver_; }

private:
    std::string name_;
    Driver* driver_;
};

// Every sound test starts and ends with no registered driver and no shared port.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
    }
    void TearDown() override {
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
    }
};

}  // namespace soundtest
