// Several callers, and a device that goes away under them: the caller lock serves threads in the
// order they came and holds no pause of a paced call, a removed device fails every call in flight
// and after it within 100 ms with one code, and a close never leaves a reopen holding the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "tessel/transaction.h"
#include "tests/tessel/device_fixture.h"

namespace {

using testsupport::DeviceTest;
using testsupport::FastClock;
using testsupport::WaitPatiently;

// How long the callers of a test may keep calling, in real time: a lock that starves a caller makes
// that caller wait until the loops end, and the test fails on its measure instead of hanging.
constexpr std::chrono::seconds kLoopPatience{10};

const std::uint8_t kMemoryRead[] = {0x03, 0x80};

bool ReadMemoryWord(std::uint8_t* word) { return WriteSPIEx(2, 0, 0, 3, 25, kMemoryRead, 2, word, 4) == 1; }

// Durations of calls on the platform clock, from several threads.
class Durations {
public:
    void Add(std::uint32_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        ms_.push_back(ms);
    }
    std::uint32_t Longest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ms_.empty() ? 0 : *std::max_element(ms_.begin(), ms_.end());
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ms_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> ms_;
};

template <typename Call>
std::uint32_t Timed(Call call) {
    const std::uint32_t start = platform::GetTickCount();
    call();
    return platform::GetTickCount() - start;
}

class CallersTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ConnectReady();
    }
};

// ---- Fair, bounded waits ----------------------------------------------------------------------

class FairnessTest : public CallersTest, public ::testing::WithParamInterface<int> {};

// Threads that call GetPIN in a loop (each call paced by the device's 200 ms) and one thread that
// makes single SetPIN calls among them: each single call is served within the time of the calls
// ahead of it, so it ends within twice the longest paced call (GetPIN or SetPIN as it takes on its
// own), however many threads loop.
TEST_P(FairnessTest, ASingleCallEndsWithinTwiceTheLongestPacedCall) {
    constexpr int kSingleCalls = 5;
    constexpr int kCallsAlone = 3;
    const int loopers = GetParam();
    FastClock realTime(1.0);
    std::uint32_t longest = 0;
    for (int call = 0; call < kCallsAlone; ++call) {
        longest = std::max(longest, Timed([] { GetPIN(); }));
        longest = std::max(longest, Timed([] { SetPIN(0xFFFF, 0x0001); }));
    }
    EXPECT_GE(longest, tessel::kSettleMs);
    std::atomic<bool> stop{false};
    Durations looped;
    const auto giveUp = std::chrono::steady_clock::now() + kLoopPatience;
    std::vector<std::thread> threads;
    for (int i = 0; i < loopers; ++i)
        threads.emplace_back([&] {
            while (!stop.load() && std::chrono::steady_clock::now() < giveUp)
                looped.Add(Timed([] { GetPIN(); }));
        });
    // No ASSERT while the loops run: they are stopped and joined first.
    EXPECT_TRUE(WaitPatiently([&] { return looped.Count() >= static_cast<std::size_t>(loopers); }));
    std::vector<std::uint32_t> single;
    for (int call = 0; call < kSingleCalls; ++call) {
        // Each single call comes at another point of the loops.
        const std::size_t before = looped.Count();
        WaitPatiently([&] {
            return looped.Count() > before + static_cast<std::size_t>(call % 3) ||
                   std::chrono::steady_clock::now() >= giveUp;
        });
        const std::uint16_t word = static_cast<std::uint16_t>(0x0100 + call);
        single.push_back(Timed([&] { EXPECT_EQ(SetPIN(0xFFFF, word), 1); }));
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    for (int call = 0; call < kSingleCalls; ++call) {
        SCOPED_TRACE(call);
        EXPECT_LE(single[call], 2 * longest) << "a paced call on its own takes up to " << longest << " ms";
    }
}

// Two threads (one looping, one with single calls) and eight (seven looping).
INSTANTIATE_TEST_SUITE_P(Threads, FairnessTest, ::testing::Values(1, 7),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param + 1) + "Threads";
                         });

// While a thread loops, a close from another thread gets its turn within one call, and the loop's
// later calls fail at once without a connection.
TEST_F(CallersTest, ACloseGetsItsTurnWhileAnotherThreadLoops) {
    FastClock realTime(1.0);
    std::atomic<bool> stop{false};
    Durations looped;
    const auto giveUp = std::chrono::steady_clock::now() + kLoopPatience;
    std::thread looper([&] {
        while (!stop.load() && std::chrono::steady_clock::now() < giveUp) {
            const std::uint32_t took = Timed([] { GetPIN(); });
            if (TesselGetLastError() == platform::kErrorSuccess) looped.Add(took);
        }
    });
    EXPECT_TRUE(WaitPatiently([&] { return looped.Count() >= 1; }));
    std::int32_t closed = 0;
    const std::uint32_t closing = Timed([&] { closed = DestroyHIDUSBPacket(); });
    stop.store(true);
    looper.join();
    EXPECT_EQ(closed, 1);
    // The loop's first call was its longest: a later one that ran into the close ended early.
    EXPECT_LE(closing, 2 * looped.Longest());
    EXPECT_EQ(GetPIN(), 0);
    EXPECT_EQ(TesselGetLastError(), platform::kErrorInvalidHandle);
}

// ---- Prompt removal, one code -------------------------------------------------------------

constexpr std::uint32_t kPromptMs = 100;

struct InFlight {
    const char* name;
    std::function<void()> hold;     // keeps the call waiting on the device
    std::function<void()> mend;
    std::function<bool()> waiting;  // the call waits now
};

// A call waiting on the device in any of its waits, and every call after the removal, fail with
// ERROR_DEVICE_NOT_CONNECTED within 100 ms of the removal, round after round.
TEST_F(CallersTest, RemovalFailsCallsInFlightAndAfterItWithinAHundredMilliseconds) {
    sim::TrevalonDevice& d = *device;
    std::uint64_t stalledBefore = 0;
    const InFlight cases[] = {
        {"waiting for the answer", [&] { d.IgnoreCommand(tessel::CmdSpiTransfer); },
         [&] { d.IgnoreCommand(tessel::CmdSpiTransfer, false); },
         [&] { return d.CountCommands(tessel::CmdSpiTransfer) >= 1; }},
        {"waiting while the device is busy", [&] { d.StayBusy(true); }, [&] { d.StayBusy(false); },
         [&] { return debug.Contains("Waiting for previous command to complete..."); }},
        {"waiting for a report",
         [&] {
             stalledBefore = d.StalledReads();
             d.StallReads(true);
         },
         [&] { d.StallReads(false); }, [&] { return d.StalledReads() > stalledBefore; }},
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> after = {
        {"GetPIN", [] { return GetPIN() == 0; }},
        {"SetPIN", [] { return SetPIN(0xFFFF, 1) == 0; }},
        {"WriteSPIEx", [] {
             std::uint8_t word[4];
             return !ReadMemoryWord(word);
         }},
        {"ReadFLASH", [] {
             std::uint8_t page[16];
             return ReadFLASH(0, page, sizeof page) == 0;
         }},
        {"GetGPIOIn", [] {
             GetGPIOIn();
             return true;
         }},
        {"SendCommand", [] {
             SendCommand(tessel::CmdGetPins);
             return true;
         }},
    };
    for (const InFlight& c : cases) {
        SCOPED_TRACE(c.name);
        FastClock realTime(1.0);
        Forget();
        c.hold();
        std::int32_t result = -1;
        platform::Dword error = 0;
        std::uint32_t endedAt = 0;
        std::thread caller([&] {
            std::uint8_t word[4];
            result = ReadMemoryWord(word) ? 1 : 0;
            error = TesselGetLastError();
            endedAt = platform::GetTickCount();
        });
        // No ASSERT while the caller runs: its wait is bounded, and it is joined first.
        EXPECT_TRUE(WaitPatiently(c.waiting));
        const std::uint32_t removedAt = platform::GetTickCount();
        device->Unplug();
        caller.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, platform::kErrorDeviceNotConnected);
        EXPECT_LE(endedAt - removedAt, kPromptMs);
        for (const auto& [name, call] : after) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(call());
            EXPECT_EQ(TesselGetLastError(), platform::kErrorDeviceNotConnected);
        }
        EXPECT_LE(platform::GetTickCount() - removedAt, kPromptMs);
        EXPECT_EQ(IsOnline(), 0);
        EXPECT_EQ(TesselGetLastError(), platform::kErrorSuccess);

        c.mend();
        device->Plug();
        ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 1; }));
        EXPECT_EQ(SetPIN(0xFFFF, 0x0042), 1);
        EXPECT_EQ(GetPIN(), 0x0042);
    }
}

// ---- A close and a reopen under way --------------------------------------------------------

// The poll thread reopens a device that came back while the connection is being closed, and the
// open takes its time: the close waits for it and closes what it opened, so once
// DestroyHIDUSBPacket has returned the old connection never holds the device again and the next
// open gets it.
TEST_F(CallersTest, AReopenUnderWayNeverTakesTheDeviceAfterTheClose) {
    device->Unplug();
    ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 0; }));
    device->HoldOpens(true);
    device->Plug();
    ASSERT_TRUE(WaitPatiently([&] { return device->HeldOpens() >= 1; }));
    const std::uint64_t opensBefore = device->Opens();

    std::atomic<bool> closed{false};
    bool openAtReturn = true;
    std::uint64_t opensAtReturn = 0;
    std::thread closer([&] {
        EXPECT_EQ(DestroyHIDUSBPacket(), 1);
        openAtReturn = device->IsOpen();
        opensAtReturn = device->Opens();
        closed.store(true);
    });
    // The close gives the held poll thread its bounded time, then goes on without it; a close
    // that would not wait for the open under way returns now (given half a second to show it).
    EXPECT_TRUE(WaitPatiently([&] { return debug.Contains("Forcably terminating HID thread."); }));
    WaitPatiently([&] { return closed.load(); }, std::chrono::milliseconds(500));
    device->HoldOpens(false);
    closer.join();
    EXPECT_FALSE(openAtReturn);
    // The held open takes the device once released, whichever way the close went; then nothing
    // may hold it, and it was not taken after the close returned.
    ASSERT_TRUE(WaitPatiently([&] { return device->Opens() > opensBefore; }));
    ASSERT_TRUE(WaitPatiently([&] { return !device->IsOpen(); }));
    EXPECT_EQ(device->Opens(), opensAtReturn);
    EXPECT_TRUE(Connect()) << TesselGetLastError();
}

}  // namespace
