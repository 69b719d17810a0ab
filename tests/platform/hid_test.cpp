// The virtual HID bus, seen through the same calls that reach the system's HID interfaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hid_bus.h"
#include "platform/sync.h"
#include "tests/support/capture.h"

namespace {

using platform::Dword;
using Report = std::vector<std::uint8_t>;

// Lower case throughout, so the upper-cased copy that OpensExclusivelyByPathInAnyCase makes of it
// differs, while the listing tests expect exactly this spelling back.
const std::u16string kPath =
    u"\\\\?\\hid#vid_ffff&pid_0001&mi_00#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A device whose input reports the test queues and whose output reports it records.
class FakeDevice : public platform::VirtualHidDevice {
public:
    std::u16string InterfacePath() const override { return kPath; }
    // The feature length is 0, so this device has no feature reports. The 65-byte buffers of the
    // tests hold one full input report.
    platform::ReportLengths Lengths() const override { return {65, 65, 0}; }

    // Keeps the device exclusive: a second Open before Close gets a sharing violation, which
    // OpenHidFile is expected to hand to its caller unchanged.
    Dword Open() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) return platform::kErrorSharingViolation;
        open_ = true;
        return platform::kErrorSuccess;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    // Copies the bytes, so the caller's buffer may change or go away before the test looks at
    // Written.
    Dword Write(const std::uint8_t* report, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        written_.emplace_back(report, report + length);
        return platform::kErrorSuccess;
    }
    // Hands out the oldest queued report, waiting up to timeoutMs of platform time for one. On a
    // timeout *got stays 0 and the report buffer is untouched.
    Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
               std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the wait, not after it, so that WhenBlockedInRead can see a read that is
        // still waiting. Reads() needs the same mutex, so with no report queued it sees the new
        // count only once the wait has released the lock.
        ++reads_;
        *got = 0;
        // The timeout is in platform milliseconds and the condition variable needs wall time: at
        // rate 10, 100 ms become 10 ms. The predicate lets an already queued report through at
        // once and ignores spurious wakeups.
        if (!queued_.wait_for(lock, platform::ToWallDuration(timeoutMs),
                              [this] { return !inputs_.empty(); }))
            return platform::kErrorTimeout;
        // A reference into the queue, so the bytes must be copied out before pop_front destroys
        // the report. If the buffer is shorter than the report, the rest of that report is dropped
        // with it.
        const Report& next = inputs_.front();
        *got = std::min(length, next.size());
        std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(*got), report);
        inputs_.pop_front();
        return platform::kErrorSuccess;
    }

    // Works with or without a reader waiting: the report stays in the queue until a Read takes it.
    void Queue(Report report) {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.push_back(std::move(report));
        queued_.notify_all();
    }
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    int Reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    // Returns a copy made under the lock, so a matcher can go through it while other threads use
    // the device.
    std::vector<Report> Written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

private:
    // Guards all the fields below, which the test thread and the helper or reading thread share.
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    bool open_ = false;
    // Never reset, so users compare it with an earlier value instead of expecting an absolute
    // count.
    int reads_ = 0;
    std::deque<Report> inputs_;
    std::vector<Report> written_;
};

// Plugs a fresh FakeDevice into the process-wide bus for each test. The test keeps its own shared
// pointer, so it can still question the device after the bus has let go of it.
class VirtualHidBus : public ::testing::Test {
protected:
    void SetUp() override { platform::hid_bus::Plug(device_); }
    // Also runs after tests that unplugged the device themselves, so unplugging a device that is
    // no longer there has to be harmless.
    void TearDown() override { platform::hid_bus::Unplug(device_.get()); }

    std::unique_ptr<platform::HidFile> OpenDevice() {
        // Starts at a value that is not success, so the check below also shows that the call wrote
        // it. The file may still be null; callers assert on it.
        Dword error = 99;
        auto file = platform::OpenHidFile(kPath, &error);
        EXPECT_EQ(error, platform::kErrorSuccess);
        return file;
    }

    // Runs action on another thread once the device has been asked for reports `reads` more
    // times, i.e. while a read is blocked in it.
    void WhenBlockedInRead(int reads, std::function<void()> action) {
        // Taken on the calling thread before the helper starts, and so before the caller begins
        // its read; taken in the helper, it might already include calls of that read. With from 5
        // and reads 3, the action runs when the count reaches 8, after two calls have come back
        // empty.
        const int from = device_->Reads();
        // The lambda copies action, because the parameter is gone by the time the helper calls it.
        // What action itself captures by reference must live until FinishHelper has returned.
        ASSERT_TRUE(helper_.Start([this, from, reads, action] {
            // The result is ignored on purpose of progress: the action runs even if the count was
            // not reached, so a read that depends on it is still ended.
            testsupport::WaitPatiently([&] { return device_->Reads() >= from + reads; });
            action();
            return 0u;
        }));
    }
    void FinishHelper() {
        // Join(0) only asks whether the thread has ended; WaitPatiently does the waiting. This has
        // to succeed before WhenBlockedInRead is called again, since that starts the same Thread
        // object anew.
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return helper_.Join(0) == platform::kWaitObject0; }));
    }

    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
    platform::Thread helper_;
};

// Every interface path the set lists for the class; lookups end with kErrorNoMoreItems.
std::vector<std::u16string> InterfacePaths(platform::DeviceInfoSet& set,
                                           const platform::Guid& interfaceClass) {
    std::vector<std::u16string> paths;
    // The bound keeps a set that never reports its end from hanging the test.
    for (std::uint32_t member = 0; member < 1000; ++member) {
        const platform::InterfaceLookup lookup = set.EnumInterface(member, interfaceClass);
        if (lookup.error == platform::kErrorNoMoreItems) break;
        EXPECT_EQ(lookup.error, platform::kErrorSuccess);
        // An interface whose detail could not be read has no usable path and is left out, without
        // ending the search.
        if (lookup.detailRead) paths.push_back(lookup.path);
    }
    return paths;
}

// Paths found the way a device search goes through all devices: the interfaces of each device in
// the class equal to the device's setup class.
std::vector<std::u16string> PathsByDevice(platform::DeviceInfoSet& set) {
    std::vector<std::u16string> paths;
    for (std::uint32_t device = 0; device < 10000; ++device) {
        platform::Guid setupClass;
        const Dword error = set.EnumDevice(device, &setupClass);
        if (error == platform::kErrorNoMoreItems) break;
        // A failing device is skipped and the search goes on, whereas in the inner loop an error
        // of whatever kind ends only the current device's interfaces.
        if (error != platform::kErrorSuccess) continue;
        for (std::uint32_t member = 0; member < 100; ++member) {
            // Asks for interfaces in the class that EnumDevice just stored, so a device is found
            // only if its setup class and interface class are the same GUID.
            const auto lookup = set.EnumDeviceInterface(device, member, setupClass);
            if (lookup.error != platform::kErrorSuccess) break;
            if (lookup.detailRead) paths.push_back(lookup.path);
        }
    }
    return paths;
}

TEST_F(VirtualHidBus, PluggedDeviceIsListedAsAHidInterface) {
    platform::hid_bus::Plug(device_);  // a second plug changes nothing
    const auto devices = platform::hid_bus::Devices();
    EXPECT_EQ(std::count(devices.begin(), devices.end(), device_), 1);
    EXPECT_TRUE(platform::hid_bus::IsPlugged(device_.get()));

    Dword error = 99;
    auto hid = platform::DeviceInfoSet::PresentInterfaces(platform::HidInterfaceClass(), &error);
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(error, platform::kErrorSuccess);
    EXPECT_THAT(InterfacePaths(*hid, platform::HidInterfaceClass()),
                ::testing::Contains(kPath).Times(1));

    const platform::Guid otherClass{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto other = platform::DeviceInfoSet::PresentInterfaces(otherClass, &error);
    ASSERT_NE(other, nullptr);
    EXPECT_THAT(InterfacePaths(*other, otherClass), ::testing::Not(::testing::Contains(kPath)));

    auto all = platform::DeviceInfoSet::AllPresentDevices(&error);
    ASSERT_NE(all, nullptr);
    EXPECT_THAT(PathsByDevice(*all), ::testing::Contains(kPath).Times(1));

    platform::hid_bus::Unplug(device_.get());
    EXPECT_FALSE(platform::hid_bus::IsPlugged(device_.get()));
    // Builds a new set after the unplug; what the earlier set would still list is not tested.
    hid = platform::DeviceInfoSet::PresentInterfaces(platform::HidInterfaceClass(), &error);
    ASSERT_NE(hid, nullptr);
    EXPECT_THAT(InterfacePaths(*hid, platform::HidInterfaceClass()),
                ::testing::Not(::testing::Contains(kPath)));
}

TEST_F(VirtualHidBus, OpensExclusivelyByPathInAnyCase) {
    std::u16string upper = kPath;
    // Changes only a to z; digits and punctuation stay, so the two paths differ in case alone.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; });
    Dword error = 99;
    auto first = platform::OpenHidFile(upper, &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, platform::kErrorSuccess);

    // The first handle was opened with the upper-case path and this call uses the lower-case one,
    // so the sharing violation also proves that both spellings reach the same device.
    EXPECT_EQ(platform::OpenHidFile(kPath, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorSharingViolation);

    first.reset();  // closes the device
    EXPECT_FALSE(device_->IsOpen());
    // The returned handle is a temporary and is closed again at the end of this statement.
    EXPECT_NE(OpenDevice(), nullptr);
}

TEST_F(VirtualHidBus, ReportsPassThroughToTheDevice) {
    auto file = OpenDevice();
    ASSERT_NE(file, nullptr);
    platform::ReportLengths lengths;
    ASSERT_TRUE(file->GetReportLengths(&lengths));
    EXPECT_EQ(lengths.input, 65u);
    EXPECT_EQ(lengths.output, 65u);
    EXPECT_EQ(lengths.feature, 0u);

    // Four bytes, shorter than the 65 of Lengths: the device must receive them as they are,
    // without padding.
    const Report out = {0x00, 0x11, 0x22, 0x33};
    EXPECT_EQ(file->Write(out.data(), out.size(), nullptr), platform::kErrorSuccess);
    EXPECT_THAT(device_->Written(), ::testing::ElementsAre(out));

    device_->Queue({0x00, 0xAA, 0xBB});
    std::uint8_t in[65] = {};
    std::size_t got = 0;
    EXPECT_EQ(file->Read(in, sizeof in, &got, nullptr), platform::kErrorSuccess);
    EXPECT_EQ(Report(in, in + got), (Report{0x00, 0xAA, 0xBB}));
}

TEST_F(VirtualHidBus, ReadBlocksUntilAReportComesOrItIsCancelled) {
    testsupport::FastClock fast(10.0);
    auto file = OpenDevice();
    ASSERT_NE(file, nullptr);
    platform::Event cancel;
    std::uint8_t in[65];
    std::size_t got = 99;

    WhenBlockedInRead(3, [&] { cancel.Set(); });
    EXPECT_EQ(file->Read(in, sizeof in, &got, &cancel), platform::kErrorOperationAborted);
    EXPECT_EQ(got, 0u);
    FinishHelper();

    const Report out = {0x00, 0x01};
    // The event is manual-reset and still set from the read above, so the write must give up
    // before it reaches the device.
    EXPECT_EQ(file->Write(out.data(), out.size(), &cancel), platform::kErrorOperationAborted);
    EXPECT_TRUE(device_->Written().empty());

    // Without this the next read would be aborted as well instead of waiting for the report.
    cancel.Reset();
    WhenBlockedInRead(3, [&] { device_->Queue({0x00, 0x42}); });
    EXPECT_EQ(file->Read(in, sizeof in, &got, &cancel), platform::kErrorSuccess);
    EXPECT_EQ(Report(in, in + got), (Report{0x00, 0x42}));
    FinishHelper();
}

// A reader that also writes is woken to write a new report; the report it waited for is not lost.
TEST_F(VirtualHidBus, AWakeEndsOnlyAWakeableReadAndLosesNoReport) {
    testsupport::FastClock fast(10.0);
    auto file = OpenDevice();
    ASSERT_NE(file, nullptr);
    std::uint8_t in[65];
    std::size_t got = 99;

    // A read the wake does not end is ended by a report after the test's patience, to fail.
    std::atomic<bool> ended{false};
    WhenBlockedInRead(3, [&] {
        file->Wake();
        if (!testsupport::WaitPatiently([&] { return ended.load(); })) device_->Queue({0x00, 0x41});
    });
    EXPECT_EQ(file->ReadUnlessWoken(in, sizeof in, &got, nullptr), platform::kErrorIoPending);
    // Stops the helper from queueing its fallback report, which would otherwise stay in the device
    // and be taken by the next read in place of 0x42.
    ended.store(true);
    EXPECT_EQ(got, 0u);
    FinishHelper();

    // A wake that comes first ends the next wakeable read, once; a plain read waits it out.
    file->Wake();
    WhenBlockedInRead(3, [&] { device_->Queue({0x00, 0x42}); });
    EXPECT_EQ(file->Read(in, sizeof in, &got, nullptr), platform::kErrorSuccess);
    EXPECT_EQ(Report(in, in + got), (Report{0x00, 0x42}));
    FinishHelper();
    // No helper is needed here: the wake from before the plain read is still pending and ends this
    // call. The next call must then wait for its report, which shows that the wake was used up.
    EXPECT_EQ(file->ReadUnlessWoken(in, sizeof in, &got, nullptr), platform::kErrorIoPending);
    WhenBlockedInRead(3, [&] { device_->Queue({0x00, 0x43}); });
    EXPECT_EQ(file->ReadUnlessWoken(in, sizeof in, &got, nullptr), platform::kErrorSuccess);
    EXPECT_EQ(Report(in, in + got), (Report{0x00, 0x43}));
    FinishHelper();

    // A report that is there when the wake comes is read next.
    device_->Queue({0x00, 0x44});
    file->Wake();
    // Either order is allowed: the wake may end this read first, or the report may be delivered at
    // once. In the first case the following read must return the report, so both ways lead to
    // 0x44.
    if (file->ReadUnlessWoken(in, sizeof in, &got, nullptr) == platform::kErrorIoPending) {
        EXPECT_EQ(file->ReadUnlessWoken(in, sizeof in, &got, nullptr), platform::kErrorSuccess);
    }
    EXPECT_EQ(Report(in, in + got), (Report{0x00, 0x44}));
}

TEST_F(VirtualHidBus, HandleOfAnUnpluggedDeviceFails) {
    testsupport::FastClock fast(10.0);
    auto file = OpenDevice();
    ASSERT_NE(file, nullptr);
    std::uint8_t in[65];
    std::size_t got = 99;
    // Removal ends a read that is waiting for a report.
    WhenBlockedInRead(2, [&] { platform::hid_bus::Unplug(device_.get()); });
    EXPECT_EQ(file->Read(in, sizeof in, &got, nullptr), platform::kErrorInvalidHandle);
    EXPECT_EQ(got, 0u);
    FinishHelper();

    const Report out = {0x00, 0x01};
    EXPECT_EQ(file->Write(out.data(), out.size(), nullptr), platform::kErrorInvalidHandle);
    platform::ReportLengths lengths;
    EXPECT_FALSE(file->GetReportLengths(&lengths));

    // Starts as success here, unlike the 99 elsewhere, because a failure is expected and the call
    // has to overwrite it.
    Dword error = 0;
    EXPECT_EQ(platform::OpenHidFile(kPath, &error), nullptr);
    EXPECT_NE(error, platform::kErrorSuccess);
    file.reset();
    EXPECT_FALSE(device_->IsOpen());  // closed although no longer plugged
}

}  // namespace
