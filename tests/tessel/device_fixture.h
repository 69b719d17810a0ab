// A simulated Trevalon-200 on the HID bus, the platform clock running fast, and the debug output
// and message boxes captured: the setting of every connection and operation test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/errors.h"
#include "sim/trevalon200.h"
#include "tessel/connection.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace testsupport {

class DeviceTest : public ::testing::Test {
protected:
    // The connection rules (1 s, 10 s) run 5 times faster than real time. Not faster: a write is
    // done only when a report comes within 1000 ms of the platform clock, and that must stay long
    // in real time (200 ms) for a busy machine to keep it.
    static constexpr double kClockRate = 5.0;

    void SetUp() override {
        trevalon = std::make_unique<sim::Trevalon200>(Options());
        device = trevalon->device;
        firmware = &trevalon->firmware;
        device->Plug();
    }

    void TearDown() override {
        CloseInRealTime();
        device->Unplug();
    }

    // Closing gives the poll thread 1000 ms to end: at the fast rate that would be a few wall
    // milliseconds, which a loaded machine can miss. Closes at the real rate instead.
    static std::int32_t CloseInRealTime() {
        FastClock realTime(1.0);
        return DestroyHIDUSBPacket();
    }

    virtual sim::DeviceOptions Options() { return {}; }

    bool Connect() { return InitializeHIDUSBPacketPath(device->InterfacePath().c_str()) == 1; }

    static bool Ready() {
        tessel::Connection* connection = tessel::CurrentConnection();
        return connection != nullptr && connection->Ready();
    }

    // Connected, with the poll thread's buffers in place and the start-up requests answered.
    void ConnectReady() {
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(testsupport::WaitPatiently(Ready));
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdGetProductName) >= 2; }));
        SettleReports();
    }

    // Lets the device send enough reports that everything it answered so far has been seen.
    void SettleReports(unsigned reports = 10) {
        const std::uint64_t base = device->ReportsSent();
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->ReportsSent() >= base + reports; }));
    }

    FastClock clock{kClockRate};
    DebugCapture debug;
    MessageBoxCapture boxes;
    std::unique_ptr<sim::Trevalon200> trevalon;
    std::shared_ptr<sim::TrevalonDevice> device;
    sim::Firmware* firmware = nullptr;
};

}  // namespace testsupport
