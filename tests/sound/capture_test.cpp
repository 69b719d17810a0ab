// Captures through the port objects from the simulated Trevalon-200 driver streaming on its own
// thread, the shared port's lifetime, and what happens when streaming meets Stop, Close and a
// re-enumeration.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "sound/asio_host.h"
#include "tests/sound/allocation_probe.h"
#include "tests/sound/driver_fixture.h"
#include "tests/support/capture.h"

namespace soundtest {
namespace {

const TWaveFormat kCapture(48000, 2, 3);
constexpr std::uint32_t kFourSeconds = 192000;
// The platform clock runs this much faster: 4 s of audio in 100 ms.
constexpr double kClockRate = 40.0;
// Stop and Close wait up to 1000 ms for a callback still inside: they run at the real rate, where
// that bound (and a test's margins around it) stays long enough for a loaded machine.
constexpr double kStopBoundClockRate = 1.0;

double Mean(const TWaveData& w, int channel) {
    double sum = 0;
    for (std::uint32_t i = 0; i < w.GetLength(); ++i) sum += w.GetSample(i, static_cast<std::uint32_t>(channel));
    return sum / w.GetLength();
}

void StopAndClose(TSoundInput& input) {
    testsupport::FastClock realRate{kStopBoundClockRate};
    input.Stop();
    input.Close();
}

// The dialog's order: construct, SetFormat, Open, Record, Start; poll; Stop, Close.
bool Capture(TSoundInput& input, TWaveData& target) {
    input.SetFormat(kCapture);
    if (!input.Open(kCapture) || !input.Record(&target) || !input.Start()) return false;
    const bool full = testsupport::WaitPatiently([&] { return target.GetPosition() == target.GetLength(); });
    StopAndClose(input);
    return full;
}

class Capturing : public SoundTest {
protected:
    testsupport::FastClock clock{kClockRate};
};

TEST_F(Capturing, FourSecondsWhoseMeansAreTheConfiguredOffsets) {
    sim::AudioDriverOptions options;
    options.signals = {{-1234, 60}, {56789, 60}};
    sim::RegisterSimulatedAudioDriver(options);
    ASSERT_GE(GetDeviceCount(), 1);
    ASSERT_TRUE(GetAsioPort()->IsProductDevice(0));
    TSoundInput input(0);
    TWaveData target(kFourSeconds, kCapture);
    ASSERT_TRUE(Capture(input, target));
    EXPECT_NEAR(Mean(target, 0), -1234.0, 1.0);
    EXPECT_NEAR(Mean(target, 1), 56789.0, 1.0);
    // The noise really is there, within its bounds.
    float low = 1e9f, high = -1e9f;
    for (std::uint32_t i = 0; i < kFourSeconds; ++i) {
        low = std::min(low, target.GetSample(i, 0));
        high = std::max(high, target.GetSample(i, 0));
    }
    EXPECT_GE(low, -1294.0f);
    EXPECT_LE(high, -1174.0f);
    EXPECT_LT(low, high);
}

TEST_F(Capturing, NoHeapAllocationOnTheDriverThread) {
    ResetCountedAllocations();
    std::atomic<bool> marked{false};
    sim::AudioDriverOptions options;
    options.onStreamThreadStart = [&marked] {
        CountAllocationsOnThisThread();
        marked = true;
    };
    sim::RegisterSimulatedAudioDriver(options);
    TSoundInput input(0);
    TWaveData target(kFourSeconds, kCapture);
    ASSERT_TRUE(Capture(input, target));
    ASSERT_TRUE(marked.load());
    EXPECT_EQ(CountedAllocations(), 0u);
}

TEST_F(Capturing, DisturbanceWindowShowsInTheCapture) {
    sim::AudioDriverOptions options;
    options.signals = {{100, 0}, {-100, 0}};
    options.disturbance = {48000, 24000, 5000};
    sim::RegisterSimulatedAudioDriver(options);
    TSoundInput input(0);
    TWaveData target(kFourSeconds, kCapture);
    ASSERT_TRUE(Capture(input, target));
    EXPECT_EQ(target.GetSample(47999, 0), 100.0f);
    EXPECT_EQ(target.GetSample(48000, 0), 5100.0f);
    EXPECT_EQ(target.GetSample(71999, 1), 4900.0f);
    EXPECT_EQ(target.GetSample(72000, 1), -100.0f);
}

TEST_F(Capturing, SamePortCapturesAgainAfterClose) {
    sim::AudioDriverOptions options;
    options.signals = {{7, 0}, {8, 0}};
    sim::RegisterSimulatedAudioDriver(options);
    TSoundInput input(0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TWaveData target(48000, kCapture);
        ASSERT_TRUE(Capture(input, target));
        EXPECT_EQ(Mean(target, 0), 7.0);
        EXPECT_EQ(Mean(target, 1), 8.0);
    }
}

// A target whose position setter holds the driver's thread inside the conversion until released.
class HoldingTarget : public TWaveData {
public:
    using TWaveData::TWaveData;
    void SetPosition(std::uint32_t frame) override {
        TWaveData::SetPosition(frame);
        std::unique_lock<std::mutex> lock(mutex);
        if (!hold) return;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    bool Inside() {
        std::lock_guard<std::mutex> lock(mutex);
        return inside;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = true;
    bool inside = false;
};

TEST_F(Capturing, StopReturnsOnlyAfterTheCallbackInsideHasLeft) {
    testsupport::FastClock realRate{kStopBoundClockRate};
    testsupport::DebugCapture debug;
    sim::RegisterSimulatedAudioDriver(sim::AudioDriverOptions{});
    TSoundInput input(0);
    HoldingTarget target(kFourSeconds, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return target.Inside(); }));
    std::atomic<bool> stopping{false};
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopping = true;
        input.Stop();
        stopped = true;
    });
    EXPECT_TRUE(testsupport::WaitPatiently([&] { return stopping.load(); }));
    testsupport::WaitUntil([&] { return stopped.load(); }, 100);
    // Stop may give up on the callback only after its bound, and says so when it does (a machine
    // too slow to get here within the bound is no fault of Stop's).
    const bool stoppedInside = stopped.load();
    EXPECT_FALSE(stoppedInside && !debug.Contains("still inside"));
    target.Release();
    EXPECT_TRUE(testsupport::WaitPatiently([&] { return stopped.load(); }));
    stopper.join();
    const std::uint32_t position = target.GetPosition();
    EXPECT_EQ(position % 512, 0u);
    input.Close();
    EXPECT_EQ(target.GetPosition(), position);
}

// A callback that does not leave is waited for no longer than the bound; the wait says so.
TEST_F(Capturing, StopWaitsForACallbackNoLongerThanItsBound) {
    testsupport::FastClock realRate{kStopBoundClockRate};
    testsupport::DebugCapture debug;
    sim::RegisterSimulatedAudioDriver(sim::AudioDriverOptions{});
    TSoundInput input(0);
    HoldingTarget target(kFourSeconds, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return target.Inside(); }));
    const std::uint32_t start = platform::GetTickCount();
    std::thread stopper([&] { input.Stop(); });
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("still inside"); }));
    const std::uint32_t waited = *debug.TickOf("still inside") - start;
    EXPECT_GE(waited, TASIOSoundPort::kCallbackLeaveBoundMs);
    EXPECT_LT(waited, 3 * TASIOSoundPort::kCallbackLeaveBoundMs);
    // The simulated driver's stop waits for its thread, which the test now lets go.
    target.Release();
    stopper.join();
    input.Close();
}

// Opening a streaming port abandons its stream, and the next Start frees and remakes the buffers
// and the block: Open waits, as Stop does, for a callback still converting (here one of a driver
// whose stop does not wait for its thread: the test's own thread holds the callback inside).
TEST_F(Capturing, OpenWhileStreamingWaitsForTheCallbackInside) {
    testsupport::DebugCapture debug;
    LiveDriver<ManualDriver> live("Manual", ManualDriver::Create(ManualSpec{}));
    TSoundInput input(0);
    HoldingTarget target(kFourSeconds, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    std::thread driverThread([&] { live->Switch(0); });
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return target.Inside(); }));
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        EXPECT_TRUE(input.Open(kCapture));
        opened = true;
    });
    // Open may return while the callback is inside only once its bound has run out, saying so.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return opened.load() || debug.Contains("still inside"); }));
    const bool returned = opened.load();
    EXPECT_FALSE(returned && !debug.Contains("still inside")) << "Open returned with a callback inside";
    target.Release();
    driverThread.join();
    opener.join();
    // The port captures again from a fresh start.
    const std::uint32_t position = target.GetPosition();
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    live->Switch(1);
    EXPECT_EQ(target.GetPosition(), position + 512);
    input.Stop();
    input.Close();
}

// Re-enumerating while streaming rewrites the table (here with a larger buffer size); the stream
// goes on with the buffers it was made with and reads nothing past them (AddressSanitizer).
TEST_F(Capturing, ReEnumerationMidStreamReadsNothingPastABuffer) {
    LiveDriver<sim::SimulatedAudioDriver> live("XMOS USB Audio (live)",
                                              sim::SimulatedAudioDriver::Create(sim::AudioDriverOptions{}));
    TSoundInput input(0);
    TWaveData target(kFourSeconds, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return target.GetPosition() >= 2048; }));
    live->SetPreferredBufferSize(2048);
    input.AsioPort()->EnumerateDevices();
    EXPECT_EQ(input.AsioPort()->Device(0).preferredBufferSize, 2048);
    const std::uint32_t delivered = live->BuffersDelivered();
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return live->BuffersDelivered() >= delivered + 8; }));
    EXPECT_EQ(target.GetPosition() % 512, 0u);
    StopAndClose(input);
    // The enumeration left the driver unloaded in the host; the test's own reference stops it.
    live->stop();
    live->disposeBuffers();
}

TEST_F(SoundTest, OnePortCreatesAndReleasesTheSharedPort) {
    RegisterManual("Manual", ManualSpec{});
    ASSERT_EQ(FindAsioPort(), nullptr);
    {
        TSoundInput input(0);
        EXPECT_NE(FindAsioPort(), nullptr);
        EXPECT_EQ(AsioPortUsers(), 1);
    }
    EXPECT_EQ(FindAsioPort(), nullptr);
    EXPECT_EQ(AsioPortUsers(), 0);
}

TEST_F(SoundTest, TemporaryPortsLeaveAKeptPortAndItsTableAlone) {
    RegisterManual("Manual", ManualSpec{});
    TSoundInput kept(0);
    ASSERT_TRUE(kept.Open(kCapture));
    TASIOSoundPort* shared = FindAsioPort();
    {
        TSoundOutput probe(0);
        EXPECT_EQ(probe.AsioPort(), shared);
        EXPECT_TRUE(probe.IsProductDevice() == false);
        EXPECT_EQ(AsioPortUsers(), 2);
    }
    EXPECT_EQ(FindAsioPort(), shared);
    EXPECT_EQ(AsioPortUsers(), 1);
    EXPECT_TRUE(shared->IsReady());
}

TEST_F(SoundTest, DeviceQueriesCreateThePortWithoutCountingIt) {
    RegisterManual("Manual", ManualSpec{});
    EXPECT_EQ(GetDeviceCount(), 1);
    EXPECT_TRUE(DeviceHasInputs(0));
    EXPECT_TRUE(DeviceHasOutputs(0));
    EXPECT_FALSE(DeviceHasInputs(256));
    EXPECT_FALSE(DeviceHasInputs(-1));
    EXPECT_FALSE(DeviceHasOutputs(1));
    EXPECT_EQ(AsioPortUsers(), 0);
    ASSERT_NE(FindAsioPort(), nullptr);
    { TSoundOutput probe(0); }
    EXPECT_EQ(FindAsioPort(), nullptr) << "the next port that attached and went released it";
}

TEST_F(SoundTest, OpenRefusesIndexesOutsideTheTable) {
    RegisterManual("Manual", ManualSpec{});
    for (int index : {-1, -300, 256, 1000}) {
        SCOPED_TRACE(index);
        TSoundInput input(index);
        EXPECT_FALSE(input.Open(kCapture));
        EXPECT_FALSE(input.IsProductDevice());
        EXPECT_FALSE(input.AsioPort()->IsReady());
    }
    TSoundInput past(1);
    EXPECT_FALSE(past.Open(kCapture)) << "an entry that is not valid";
}

TEST_F(SoundTest, InputAndOutputMustUseTheSameDriver) {
    RegisterManual("First", ManualSpec{});
    RegisterManual("Second", ManualSpec{});
    TSoundInput input(0);
    TSoundOutput output(1);
    ASSERT_TRUE(input.Open(kCapture));
    EXPECT_FALSE(output.Open(kCapture));
}

// Without a shared port (its allocation failed) the queries answer nothing and the port is not
// counted, so a later port still releases what it attaches to.
TEST_F(SoundTest, NoSharedPortAnswersNothingAndIsNotCounted) {
    RegisterManual("Manual", ManualSpec{});
    FailNextAllocationOfAtLeast(sizeof(TASIOSoundPort));
    EXPECT_EQ(GetDeviceCount(), 0);
    FailNextAllocationOfAtLeast(sizeof(TASIOSoundPort));
    EXPECT_FALSE(DeviceHasInputs(0));
    FailNextAllocationOfAtLeast(sizeof(TASIOSoundPort));
    EXPECT_FALSE(DeviceHasOutputs(0));
    FailNextAllocationOfAtLeast(sizeof(TASIOSoundPort));
    {
        TSoundInput input(0);
        EXPECT_EQ(input.AsioPort(), nullptr);
        EXPECT_EQ(AsioPortUsers(), 0);
        EXPECT_FALSE(input.Open(kCapture));
        EXPECT_FALSE(input.Start());
    }
    {
        TSoundInput input(0);
        EXPECT_EQ(AsioPortUsers(), 1);
    }
    EXPECT_EQ(FindAsioPort(), nullptr);
}

// A reload that fails leaves the port closed, so the next Open loads the driver again.
TEST_F(SoundTest, FailedReloadLeavesThePortClosed) {
    LiveDriver<ManualDriver> live("Manual", ManualDriver::Create(ManualSpec{}));
    TSoundInput input(0);
    ASSERT_TRUE(input.Open(kCapture));
    TWaveData target(4096, kCapture);
    ASSERT_TRUE(input.Record(&target));
    live->spec.failInit = true;
    EXPECT_FALSE(input.Start());
    EXPECT_FALSE(input.AsioPort()->IsReady());
    EXPECT_FALSE(input.AsioPort()->IsRunning());
    EXPECT_FALSE(asioDriverLoaded());
    live->spec.failInit = false;
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    EXPECT_TRUE(input.Start());
    input.Stop();
    input.Close();
}

}  // namespace
}  // namespace soundtest
