// A simulated Trevalon-200 on the HID bus, the platform clock running fast, and the debug output
// and message boxes captured: the setting of every connection and operation test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "sim/trevalon200.h"
#include "tessel/connection.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace testsupport {

// A value no call leaves as its last error: set before a call whose last error a test checks, so
// that a call that leaves the last error alone fails.
constexpr platform::Dword kLeftOver = 0xDEADBEEF;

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

    bool Connect() {
        testsupport::PatientOpen patient;
        return InitializeHIDUSBPacketPath(device->InterfacePath().c_str()) == 1;
    }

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

    // A call that does nothing but check returns well inside this, also on a loaded machine; any
    // wait on the device (a report, the module, an answer) would overrun it.
    static constexpr std::uint32_t kAtOnceMs = 2000;

    // Forgets what the device received so far, and the debug output.
    virtual void Forget() {
        device->ClearCommands();
        debug.Clear();
    }
    // Nothing reached the device since Forget.
    virtual bool NothingSent() const { return device->Commands().empty(); }

    using NamedCall = std::pair<const char*, std::function<bool()>>;
    // Each call is refused as a bad argument (call() gives true when its result is the one
    // documented for that): last error 87, at once, and nothing reached the device.
    void ExpectRefusedBeforeSending(const std::vector<NamedCall>& calls) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            Forget();
            platform::SetLastError(kLeftOver);
            const std::uint32_t start = platform::GetTickCount();
            EXPECT_TRUE(call());
            EXPECT_LT(platform::GetTickCount() - start, kAtOnceMs);
            EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
            EXPECT_TRUE(NothingSent());
        }
    }

    struct LastErrorCase {
        const char* name;
        std::function<bool()> call;  // true when the call gave its documented result
        platform::Dword error;       // the last error it must leave
        std::function<void()> fault = {};  // switched on before the call
        std::function<void()> mend = {};   // after it
    };
    // Each call leaves its own last error, whatever the last error was before it.
    void ExpectLastErrors(const std::vector<LastErrorCase>& cases) {
        for (const LastErrorCase& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.fault) c.fault();
            Forget();
            platform::SetLastError(kLeftOver);
            EXPECT_TRUE(c.call());
            EXPECT_EQ(platform::GetLastError(), c.error);
            if (c.mend) c.mend();
        }
    }

    FastClock clock{kClockRate};
    DebugCapture debug;
    MessageBoxCapture boxes;
    std::unique_ptr<sim::Trevalon200> trevalon;
    std::shared_ptr<sim::TrevalonDevice> device;
    sim::Firmware* firmware = nullptr;
};

}  // namespace testsupport
