// A CDaqDevice against the simulated Trevalon-200 on the in-process HID bus, with the platform
// clock running faster, every library call the device layer makes recorded (with its platform
// time), and the debug output and message boxes captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/daq_device.h"
#include "device/tessel_calls.h"
#include "platform/clock.h"
#include "sim/trevalon200.h"
#include "tessel/connection.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace testsupport {

// One library call as the device layer made it.
struct RecordedCall {
    std::string call;
    std::uint32_t tick = 0;
};

class DaqTest : public ::testing::Test {
public:
    using Calls = std::vector<std::string>;

protected:
    // The library's bounds that a working device keeps (1000 ms for a report, the product record
    // or the poll thread's end, 10 s for an answer) must stay long in real time, or a loaded
    // machine fails a correct program: at this rate 1000 ms are 250 ms.
    static constexpr double kClockRate = 4.0;
    // For a bound that a test expects to run out (a device that stays busy): no need to wait it
    // out at the slower rate.
    static constexpr double kRunOutClockRate = 100.0;
    using PatientOpen = testsupport::PatientOpen;

    void SetUp() override {
        ForgetLibraryRecords();
        trevalon = std::make_unique<sim::Trevalon200>();
        device = trevalon->device;
        firmware = &trevalon->firmware;
        watched = device;
        if (PluggedAtStart()) device->Plug();
        brindle::SetTesselCallObserver([this](const std::string& call) {
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back({call, platform::GetTickCount()});
                hook = beforeCall_;
                if (call == "InitializeHIDUSBPacket" && watched != nullptr)
                    productRequestsBeforeOpen_ = watched->CountCommands(tessel::CmdGetProductName);
            }
            if (hook) hook(call);
        });
        daq = std::make_unique<brindle::CDaqDevice>();
    }

    void TearDown() override {
        DestroyInRealTime();
        brindle::SetTesselCallObserver({});
        {
            FastClock realTime(1.0);
            DestroyHIDUSBPacket();
        }
        device->Unplug();
        ReleasedByTheLibrary(*device);
    }

    // A poll thread that missed the close's bound may still be in an exchange with a device: a
    // simulated device is destroyed only once the library holds no handle to it.
    static void ReleasedByTheLibrary(const sim::TrevalonDevice& closed) {
        ASSERT_TRUE(WaitPatiently([&] { return !closed.IsOpen(); }));
    }

    virtual bool PluggedAtStart() { return true; }

    // A fresh program run: the library holds no product record and no live signals yet (they are
    // library-wide and would otherwise come from the test before).
    static void ForgetLibraryRecords() {
        tessel::DeviceState& state = tessel::State();
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        state.productNameStore[0] = 0;
        state.gpioInWord.store(0);
    }

    // Closing gives the library's poll thread 1000 ms to end; the device is destroyed at the real
    // rate, so that not even a very loaded machine misses that.
    void DestroyInRealTime() {
        FastClock realTime(1.0);
        daq.reset();
    }

    // The library's poll thread has its buffers: operations reach the device. (A connection is
    // usable a moment after it is opened; the dialog's users are never that quick.)
    // The library's poll thread asks the device for its product record twice when it starts (at
    // once and after the first report); a command staged meanwhile could be overwritten, so the
    // tests start only when both requests went out and their answers have been read.
    static bool LibraryReady() {
        tessel::Connection* connection = tessel::CurrentConnection();
        return connection != nullptr && connection->Ready();
    }
    void WaitForLibrary() {
        ASSERT_TRUE(WaitPatiently(LibraryReady));
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            before = productRequestsBeforeOpen_;
        }
        ASSERT_TRUE(WaitPatiently(
            [&] { return watched->CountCommands(tessel::CmdGetProductName) >= before + 2; }));
        const std::uint64_t base = watched->ReportsSent();
        ASSERT_TRUE(WaitPatiently([&] { return watched->ReportsSent() >= base + 10; }));
    }

    // A device change, and the new connection usable.
    void ReconnectReady() {
        {
            PatientOpen patient;
            daq->Reconnect();
        }
        ASSERT_TRUE(daq->IsConnected());
        WaitForLibrary();
    }

    // Connected through Connect, boot check done, and the recording cleared.
    void ConnectFresh() {
        {
            PatientOpen patient;
            daq->Connect();
        }
        ASSERT_TRUE(daq->IsConnected());
        ASSERT_TRUE(daq->IsBooted());
        WaitForLibrary();
        ClearCalls();
        device->ClearCommands();
        debug.Clear();
    }

    Calls CallNames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        Calls names;
        for (const auto& c : calls_) names.push_back(c.call);
        return names;
    }
    std::vector<RecordedCall> RecordedCalls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::size_t CountCalls(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& c : CallNames()) count += c == name ? 1 : 0;
        return count;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Runs hook on the calling thread just before every following library call.
    void BeforeEachCall(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        beforeCall_ = std::move(hook);
    }

    FastClock clock{kClockRate};
    DebugCapture debug;
    MessageBoxCapture boxes;
    std::unique_ptr<sim::Trevalon200> trevalon;
    std::shared_ptr<sim::TrevalonDevice> device;
    sim::Firmware* firmware = nullptr;
    std::unique_ptr<brindle::CDaqDevice> daq;
    // The simulated device whose start-up requests WaitForLibrary waits for.
    std::shared_ptr<sim::TrevalonDevice> watched;

private:
    std::size_t productRequestsBeforeOpen_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::function<void(const std::string&)> beforeCall_;
};

// No device on the bus when the test starts.
class DaqAbsentTest : public DaqTest {
protected:
    bool PluggedAtStart() override { return false; }
};

}  // namespace testsupport
