// The library on Linux through hidraw, end to end: an emulated machine (umockdev) with the
// Trevalon-200's control interface as a hidraw node, the simulated device's firmware answering on
// the node's device side, and the library's exports on the other. Runs under umockdev-wrapper.
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/errors.h"
#include "platform/hid.h"
#include "platform/posix/hidraw.h"
#include "platform/sync.h"
#include "sim/trevalon200.h"
#include "tessel/connection.h"
#include "tessel/discovery.h"
#include "tessel/protocol.h"
#include "tessel/tessel.h"
#include "tests/hidraw/testbed.h"
#include "tests/support/capture.h"

namespace {

using testsupport::HidrawTestbed;
using testsupport::WaitPatiently;

constexpr std::uint32_t kTableCapacity = 8;
// The calibration memory on SPI target 2 and its commands.
constexpr std::uint16_t kMemoryTarget = 2;
constexpr std::uint16_t kMemoryParamA = 3;
constexpr std::uint16_t kShortParamB = 10;
constexpr std::uint16_t kLongParamB = 25;
constexpr std::uint8_t kRead = 0x03, kWriteEnable = 0x06, kWrite = 0x02, kReadStatus = 0x05;
constexpr std::uint8_t kWriteInProgress = 0x01;
constexpr std::uint8_t kScratchAddress = 0x80;

std::u16string TrevalonPath() { return HidrawTestbed::kTrevalonPath; }

bool Transfer(const std::vector<std::uint8_t>& tx, std::uint8_t* rx, std::uint32_t rxLength) {
    const std::uint16_t paramB = tx.size() == 1 ? kShortParamB : kLongParamB;
    return WriteSPIEx(kMemoryTarget, 0, 0, kMemoryParamA, paramB, tx.data(),
                      static_cast<std::uint32_t>(tx.size()), rx, rxLength) == 1;
}

// Write enable, write, status polls until the write is done, read back. In real time: a transfer
// without an answer counts as done once its report wait (1000 ms) has passed, and on a sped-up
// clock that is short enough for a busy machine to let it pass before the command reached the
// device (the next command then takes its place).
void MemoryRoundTrip(const std::uint8_t (&value)[4]) {
    testsupport::FastClock realTime(1.0);
    std::uint8_t none[1] = {};
    ASSERT_TRUE(Transfer({kWriteEnable}, none, 0));
    ASSERT_TRUE(Transfer({kWrite, kScratchAddress, value[0], value[1], value[2], value[3]}, none, 0));
    std::uint8_t status = kWriteInProgress;
    for (int poll = 0; (status & kWriteInProgress) != 0; ++poll) {
        ASSERT_LT(poll, 100) << "the memory stayed busy";
        ASSERT_TRUE(Transfer({kReadStatus}, &status, 1));
    }
    std::uint8_t back[4] = {};
    ASSERT_TRUE(Transfer({kRead, kScratchAddress}, back, 4));
    EXPECT_EQ(0, std::memcmp(back, value, sizeof value));
}

class HidrawTest : public ::testing::Test {
protected:
    static constexpr double kClockRate = 25.0;

    void SetUp() override {
        trevalon = std::make_unique<sim::Trevalon200>();
        device = trevalon->device;
        testbed.PlugTrevalon(1, device);
    }

    void TearDown() override {
        testsupport::FastClock realTime(1.0);
        DestroyHIDUSBPacket();
    }

    static bool Ready() {
        tessel::Connection* connection = tessel::CurrentConnection();
        return connection != nullptr && connection->Ready();
    }

    void ConnectReady() {
        ASSERT_EQ(1, InitializeHIDUSBPacketPath(TrevalonPath().c_str())) << TesselGetLastError();
        ASSERT_TRUE(WaitPatiently(Ready));
        ASSERT_TRUE(WaitPatiently([&] { return device->CountCommands(tessel::CmdGetProductName) >= 2; }));
    }

    testsupport::FastClock clock{kClockRate};
    testsupport::DebugCapture debug;
    testsupport::MessageBoxCapture boxes;
    HidrawTestbed testbed;
    std::unique_ptr<sim::Trevalon200> trevalon;
    std::shared_ptr<sim::TrevalonDevice> device;
};

TEST_F(HidrawTest, FindsTheDeviceAmongTheHidrawNodesBeforeTheBus) {
    // A simulated device on the in-process bus too: the system's interfaces come first.
    sim::Trevalon200 onTheBus;
    onTheBus.device->Plug();
    HIDDeviceEntry table[kTableCapacity] = {};
    const std::uint32_t found =
        EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, kTableCapacity);
    onTheBus.device->Unplug();
    ASSERT_EQ(2u, found);
    EXPECT_EQ(TrevalonPath(), std::u16string(table[0].path));
    EXPECT_EQ(1u, table[0].interfaceIndex);  // behind the keyboard at hidraw0
    EXPECT_EQ(onTheBus.device->InterfacePath(), std::u16string(table[1].path));
    EXPECT_EQ(2u, table[1].interfaceIndex);

    std::uint16_t vid = 0, pid = 0, mi = 0;
    const char16_t* instance = ParseDeviceName(table[0].path, &vid, &pid, &mi);
    EXPECT_EQ(0x20B1, vid);
    EXPECT_EQ(0x2027, pid);
    EXPECT_EQ(3, mi);
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(u"1-2:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}", std::u16string(instance));

    // The keyboard is listed by its own vendor only.
    EXPECT_EQ(1u, EnumUSBHIDDevices(0x046D, TESSEL_ANY_PRODUCT, nullptr, 0));
}

TEST_F(HidrawTest, OpensExclusivelyWithTheLengthsOfTheDescriptor) {
    TesselHandle first = OpenUSBHIDDevicePath(TrevalonPath().c_str());
    ASSERT_NE(nullptr, first) << TesselGetLastError();
    EXPECT_EQ(nullptr, OpenUSBHIDDevicePath(TrevalonPath().c_str()));
    EXPECT_EQ(platform::kErrorSharingViolation, TesselGetLastError());
    EXPECT_TRUE(debug.Contains("HID: CreateFile Error: "));

    std::uint32_t input = 0, output = 0, feature = 99;
    ASSERT_EQ(1, GetHIDUSBSizes(first, &input, &output, &feature));
    EXPECT_EQ(514u, input);
    EXPECT_EQ(277u, output);
    EXPECT_EQ(0u, feature);

    TesselCloseDevice(first);
    TesselHandle again = OpenUSBHIDDevicePath(TrevalonPath().c_str());
    EXPECT_NE(nullptr, again);
    TesselCloseDevice(again);
}

// The lock on the node belongs to the open file, which a forked child shares: the child closes its
// copy without unlocking, so the parent keeps the device, and once the parent lets go nothing of
// the child's holds it.
TEST_F(HidrawTest, AForkedChildClosesItsCopyOfTheNodeAndLeavesTheParentsHold) {
    platform::Dword error = platform::kErrorSuccess;
    std::unique_ptr<platform::HidFile> held = platform::OpenHidFile(TrevalonPath(), &error);
    ASSERT_NE(nullptr, held) << error;
    int toParent[2], toChild[2];
    ASSERT_EQ(0, ::pipe(toParent));
    ASSERT_EQ(0, ::pipe(toChild));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        held->AbandonInForkedChild();
        char step = 'a';
        // Abandoned: the parent goes on; the child stays until the parent has tried again.
        const bool told = ::write(toParent[1], &step, 1) == 1 && ::read(toChild[0], &step, 1) == 1;
        ::_exit(told ? 0 : 1);
    }
    char step = 0;
    ASSERT_EQ(1, ::read(toParent[0], &step, 1));
    EXPECT_EQ(nullptr, platform::OpenHidFile(TrevalonPath(), &error));
    EXPECT_EQ(platform::kErrorSharingViolation, error);
    held.reset();
    std::unique_ptr<platform::HidFile> again = platform::OpenHidFile(TrevalonPath(), &error);
    EXPECT_NE(nullptr, again) << error;
    ASSERT_EQ(1, ::write(toChild[1], &step, 1));
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(HidrawTest, AnUnknownInstanceIsNotFound) {
    const std::u16string elsewhere =
        u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#1-9:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_EQ(nullptr, OpenUSBHIDDevicePath(elsewhere.c_str()));
    EXPECT_EQ(platform::kErrorFileNotFound, TesselGetLastError());
}

TEST_F(HidrawTest, ReportsTravelWithTheLeadingZeroWindowsGives) {
    auto file = tessel::OpenDevicePath(TrevalonPath().c_str());
    ASSERT_NE(nullptr, file);
    // Not a command the firmware takes, but the device answers every report with one of its own.
    std::vector<std::uint8_t> command(277, 0);
    ASSERT_EQ(platform::kErrorSuccess, file->Write(command.data(), command.size(), nullptr));
    std::vector<std::uint8_t> report(514, 0xEE);
    std::size_t got = 0;
    ASSERT_EQ(platform::kErrorSuccess, file->Read(report.data(), report.size(), &got, nullptr));
    EXPECT_EQ(514u, got);
    EXPECT_EQ(0, report[0]);
    EXPECT_EQ(tessel::kReportMagic, platform::ReadLe16(report.data() + tessel::in::kMagic));
}

TEST_F(HidrawTest, CarriesACalibrationMemoryRoundTripThroughHidraw) {
    ConnectReady();
    const std::uint8_t value[4] = {0x5A, 0xA5, 0x12, 0x34};
    MemoryRoundTrip(value);
    EXPECT_EQ(std::vector<std::uint8_t>(value, value + 4),
              trevalon->firmware.CalibrationMemory().Peek(kScratchAddress, 4));
}

// The serial number through the export: the USB device's attribute, its line end gone, UTF-8 turned
// into UTF-16; back on the port as a unit without one, none.
TEST_F(HidrawTest, TheSerialNumberIsTheUsbDevicesAttribute) {
    constexpr std::uint32_t kCapacity = 64;
    char16_t serial[kCapacity] = {};
    ConnectReady();
    ASSERT_EQ(1, GetSerialNumberString(serial, kCapacity)) << TesselGetLastError();
    EXPECT_EQ(u"TRV200-\u00C5" u"0417", std::u16string(serial));

    testbed.UnplugTrevalon();
    ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 0; }));
    testbed.PlugTrevalon(2, device, "");
    ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 1; }));
    EXPECT_EQ(0, GetSerialNumberString(serial, kCapacity));
    EXPECT_EQ(platform::kErrorNotFound, TesselGetLastError());
    EXPECT_EQ(u"", std::u16string(serial));
}

// A unit's identity from sysfs without opening it: the serial of the USB device above the node's
// interface and that device's kernel name, its port; also while the connection holds the node,
// and gone with the device.
TEST_F(HidrawTest, TheIdentityIsReadFromSysfsWhileTheUnitIsOpen) {
    ConnectReady();
    HIDDeviceEntry table[kTableCapacity];
    const std::uint32_t found = EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, kTableCapacity);
    ASSERT_EQ(1u, found);
    TesselDeviceIdentity identity;
    ASSERT_EQ(1, GetUSBHIDDeviceIdentity(&table[0], &identity)) << TesselGetLastError();
    EXPECT_EQ(u"TRV200-\u00C5" u"0417", std::u16string(identity.serialNumber));
    EXPECT_EQ(u"1-2", std::u16string(identity.usbPort));

    testbed.UnplugTrevalon();
    EXPECT_EQ(0, GetUSBHIDDeviceIdentity(&table[0], &identity));
    EXPECT_EQ(platform::kErrorFileNotFound, TesselGetLastError());
    EXPECT_EQ(u"", std::u16string(identity.usbPort));
}

// What a hot-plug callback heard: event, serial number and port, in order.
struct HotplugLog {
    std::mutex mutex;
    std::vector<std::tuple<std::uint32_t, std::u16string, std::u16string>> events;

    static int32_t TESSEL_CALL Record(const TesselHotplugEvent* event, void* data) {
        auto* log = static_cast<HotplugLog*>(data);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.emplace_back(event->event, event->identity.serialNumber, event->identity.usbPort);
        return 0;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    std::tuple<std::uint32_t, std::u16string, std::u16string> At(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return events.at(i);
    }
};

// The kernel's node coming and going, as the hot-plug thread sees it through sysfs: the unit there
// at the start, its removal with the identity it had, its return (here without a serial).
TEST_F(HidrawTest, HotplugReportsTheNodesArrivalsAndRemovalsWithTheirIdentity) {
    HotplugLog log;
    std::uint32_t handle = 0;
    ASSERT_EQ(1, RegisterHotplugCallback(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID,
                                         TESSEL_HOTPLUG_ARRIVED | TESSEL_HOTPLUG_LEFT,
                                         TESSEL_HOTPLUG_ENUMERATE, &HotplugLog::Record, &log, &handle));
    const std::u16string serial = u"TRV200-\u00C5" u"0417";
    ASSERT_TRUE(WaitPatiently([&] { return log.Count() >= 1; }));
    EXPECT_EQ(log.At(0), std::make_tuple(TESSEL_HOTPLUG_ARRIVED, serial, std::u16string(u"1-2")));
    testbed.UnplugTrevalon();
    ASSERT_TRUE(WaitPatiently([&] { return log.Count() >= 2; }));
    EXPECT_EQ(log.At(1), std::make_tuple(TESSEL_HOTPLUG_LEFT, serial, std::u16string(u"1-2")));
    testbed.PlugTrevalon(2, device, "");
    ASSERT_TRUE(WaitPatiently([&] { return log.Count() >= 3; }));
    EXPECT_EQ(log.At(2), std::make_tuple(TESSEL_HOTPLUG_ARRIVED, std::u16string(), std::u16string(u"1-2")));
    EXPECT_EQ(1, DeregisterHotplugCallback(handle));
    EXPECT_EQ(3u, log.Count());
}

TEST_F(HidrawTest, ClosingEndsAReadThatWaitsOnASilentNode) {
    ConnectReady();
    testbed.SilenceTrevalon();
    testsupport::FastClock realTime(1.0);
    EXPECT_EQ(1, DestroyHIDUSBPacket());
    EXPECT_FALSE(debug.Contains("Forcably terminating HID thread."));
}

// A removal ends the call in flight and fails every call after it, each with the one code for a
// removed device and within 100 ms of the removal (platform time, at the real rate), round after
// round; the same path opens the device again when it is back on its port.
TEST_F(HidrawTest, RemovalFailsCallsInFlightAndAfterItPromptlyWithOneCode) {
    constexpr std::uint32_t kPromptMs = 100;
    constexpr int kRounds = 5;
    ConnectReady();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        device->IgnoreCommand(tessel::CmdSpiTransfer);
        testsupport::FastClock realTime(1.0);
        std::int32_t result = -1;
        platform::Dword error = 0;
        std::atomic<std::uint32_t> removedAt{0};
        std::uint32_t endedAt = 0;
        std::thread caller([&] {
            std::uint8_t back[4] = {};
            result = Transfer({kRead, kScratchAddress}, back, 4) ? 1 : 0;
            error = TesselGetLastError();
            endedAt = platform::GetTickCount();
        });
        // No ASSERT while the caller runs: its transaction ends at its own limit whatever happens,
        // and it is joined before anything can end the test.
        EXPECT_TRUE(WaitPatiently([&] { return device->CountCommands(tessel::CmdSpiTransfer) >= 1; }));
        removedAt = platform::GetTickCount();
        testbed.UnplugTrevalon();
        caller.join();
        EXPECT_EQ(0, result);
        EXPECT_EQ(platform::kErrorDeviceNotConnected, error);
        EXPECT_LE(endedAt - removedAt, kPromptMs);

        // A call after the removal fails as promptly, with the same code.
        std::uint8_t back[4] = {};
        EXPECT_FALSE(Transfer({kRead, kScratchAddress}, back, 4));
        EXPECT_EQ(platform::kErrorDeviceNotConnected, TesselGetLastError());
        EXPECT_LE(platform::GetTickCount() - removedAt, kPromptMs);
        EXPECT_EQ(0, GetPIN());
        EXPECT_EQ(platform::kErrorDeviceNotConnected, TesselGetLastError());

        // The poll thread saw the node go and finds nothing to reopen.
        ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 0; }));
        EXPECT_TRUE(debug.Contains("HID::Reopening HID"));
        EXPECT_EQ(0u, EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, nullptr, 0));

        // Back on the same port under another node number: the same path opens it.
        device->IgnoreCommand(tessel::CmdSpiTransfer, false);
        testbed.PlugTrevalon(2 + round, device);
        ASSERT_TRUE(WaitPatiently([] { return IsOnline() == 1; }));
        const std::uint8_t value[4] = {0x01, 0x02, 0x03, static_cast<std::uint8_t>(round)};
        MemoryRoundTrip(value);
    }
}

// ---- The node's system calls acted out: what the kernel does and the emulated node cannot show ----

using platform::hidraw::NodeCalls;

// State of the acted-out calls below (plain functions, as the system's are).
std::atomic<int> actedCalls{0};
platform::Event* giveUp = nullptr;

// The library coming back for more means it did not take the first answer for what it is: it is
// told to give up (the cancel event), so that a wrong library fails the test instead of hanging it.
bool CalledAgain() {
    if (actedCalls.fetch_add(1) == 0) return false;
    giveUp->Set();
    return true;
}

int ReadyAtOnce(pollfd* fds, nfds_t count, int) {
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = fds[i].events;
    return static_cast<int>(count);
}

// A removed device's node: hung up, nothing left to read.
int HangUp(pollfd* fds, nfds_t count, int) {
    if (CalledAgain()) return 0;
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = POLLHUP;
    return static_cast<int>(count);
}

template <int Error>
ssize_t FailingRead(int, void*, std::size_t) {
    errno = CalledAgain() ? EAGAIN : Error;
    return -1;
}

ssize_t EndedRead(int, void*, std::size_t) {
    if (!CalledAgain()) return 0;
    errno = EAGAIN;
    return -1;
}

ssize_t FailingWrite(int, const void*, std::size_t) {
    errno = CalledAgain() ? EAGAIN : ENODEV;
    return -1;
}

// A device without report ids: a short report of 100 bytes, then one of the full 513.
constexpr std::size_t kShortReport = 100, kFullReport = 513;
constexpr std::uint8_t kShortFill = 0xAB, kFullFill = 0xCD;
ssize_t ShortThenFull(int, void* buffer, std::size_t size) {
    const bool first = actedCalls.fetch_add(1) == 0;
    const std::size_t length = std::min(size, first ? kShortReport : kFullReport);
    std::memset(buffer, first ? kShortFill : kFullFill, length);
    return static_cast<ssize_t>(length);
}

// A vendor descriptor of 64 bytes in and 32 out (65 and 33 with the id byte), and behind its size
// items that would make the input report 200 bytes longer if they were read as part of it.
constexpr std::uint8_t kIoctlDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                             0x95, 0x40, 0x81, 0x02, 0x95, 0x20, 0x91, 0x02, 0xC0};
constexpr std::uint8_t kBehindTheSize[] = {0x95, 0xC8, 0x81, 0x02};

int AnswerDescriptor(int fd, unsigned long request, void* argument) {
    if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(argument) = sizeof kIoctlDescriptor;
        return 0;
    }
    if (request == HIDIOCGRDESC) {
        auto* descriptor = static_cast<hidraw_report_descriptor*>(argument);
        // As the kernel: a size it cannot hold is refused, a larger one than the descriptor's
        // gets the descriptor's bytes only.
        if (descriptor->size > HID_MAX_DESCRIPTOR_SIZE - 1) {
            errno = EINVAL;
            return -1;
        }
        std::memset(descriptor->value, 0, sizeof descriptor->value);
        std::memcpy(descriptor->value, kIoctlDescriptor,
                    std::min<std::size_t>(descriptor->size, sizeof kIoctlDescriptor));
        std::memcpy(descriptor->value + sizeof kIoctlDescriptor, kBehindTheSize, sizeof kBehindTheSize);
        return 0;
    }
    return platform::hidraw::SystemNodeCalls().ioctl(fd, request, argument);
}

template <typename Change>
NodeCalls SystemCallsBut(Change change) {
    NodeCalls calls = platform::hidraw::SystemNodeCalls();
    change(calls);
    return calls;
}

class NodeCallsTest : public HidrawTest {
protected:
    void SetUp() override {
        HidrawTest::SetUp();
        actedCalls = 0;
        giveUp = &cancel;
    }
    void TearDown() override {
        platform::hidraw::UseNodeCalls(nullptr);
        giveUp = nullptr;
        HidrawTest::TearDown();
    }
    // The Trevalon-200's node opened with these calls in place.
    std::unique_ptr<platform::HidFile> OpenWith(const NodeCalls* calls) {
        actedCalls = 0;
        cancel.Reset();
        platform::hidraw::UseNodeCalls(calls);
        auto file = tessel::OpenDevicePath(TrevalonPath().c_str());
        platform::hidraw::UseNodeCalls(nullptr);
        return file;
    }

    platform::Event cancel;
};

TEST_F(NodeCallsTest, ARemovedDeviceIsNotConnected) {
    struct Case {
        const char* name;
        NodeCalls calls;
        bool write;
        platform::Dword error;
    };
    const Case cases[] = {
        {"a wait for a report that hangs up", SystemCallsBut([](NodeCalls& c) { c.poll = HangUp; }), false,
         platform::kErrorDeviceNotConnected},
        {"a wait to write that hangs up", SystemCallsBut([](NodeCalls& c) { c.poll = HangUp; }), true,
         platform::kErrorDeviceNotConnected},
        {"a read failing with EIO",
         SystemCallsBut([](NodeCalls& c) { c.poll = ReadyAtOnce; c.read = FailingRead<EIO>; }), false,
         platform::kErrorDeviceNotConnected},
        {"a read at the node's end", SystemCallsBut([](NodeCalls& c) { c.poll = ReadyAtOnce; c.read = EndedRead; }),
         false, platform::kErrorDeviceNotConnected},
        {"a write failing with ENODEV",
         SystemCallsBut([](NodeCalls& c) { c.poll = ReadyAtOnce; c.write = FailingWrite; }), true,
         platform::kErrorDeviceNotConnected},
        // Not every failure is a removal.
        {"a read failing with EINVAL",
         SystemCallsBut([](NodeCalls& c) { c.poll = ReadyAtOnce; c.read = FailingRead<EINVAL>; }), false,
         platform::kErrorGenFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = OpenWith(&c.calls);
        ASSERT_NE(nullptr, file);
        std::vector<std::uint8_t> report(c.write ? 277 : 514, 0);
        std::size_t got = 0;
        const platform::Dword error = c.write ? file->Write(report.data(), report.size(), &cancel)
                                              : file->Read(report.data(), report.size(), &got, &cancel);
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(0u, got);
    }
}

TEST_F(NodeCallsTest, AShortReportIsHandedOutWholeAtTheReportLength) {
    const NodeCalls calls = SystemCallsBut([](NodeCalls& c) { c.poll = ReadyAtOnce; c.read = ShortThenFull; });
    auto file = OpenWith(&calls);
    ASSERT_NE(nullptr, file);
    std::vector<std::uint8_t> report(514, 0xEE);
    std::size_t got = 0;
    ASSERT_EQ(platform::kErrorSuccess, file->Read(report.data(), report.size(), &got, &cancel));
    EXPECT_EQ(514u, got);
    std::vector<std::uint8_t> expected(514, 0);
    std::fill_n(expected.begin() + 1, kShortReport, kShortFill);
    EXPECT_EQ(expected, report);

    // The next report starts a read of its own.
    ASSERT_EQ(platform::kErrorSuccess, file->Read(report.data(), report.size(), &got, &cancel));
    EXPECT_EQ(514u, got);
    std::fill(expected.begin() + 1, expected.end(), kFullFill);
    EXPECT_EQ(expected, report);
}

TEST_F(NodeCallsTest, TheLengthsComeFromTheDescriptorTheNodeHandsOut) {
    const NodeCalls calls = SystemCallsBut([](NodeCalls& c) { c.ioctl = AnswerDescriptor; });
    platform::hidraw::UseNodeCalls(&calls);
    TesselHandle handle = OpenUSBHIDDevicePath(TrevalonPath().c_str());
    platform::hidraw::UseNodeCalls(nullptr);
    ASSERT_NE(nullptr, handle) << TesselGetLastError();
    std::uint32_t input = 0, output = 0, feature = 99;
    EXPECT_EQ(1, GetHIDUSBSizes(handle, &input, &output, &feature));
    EXPECT_EQ(65u, input);  // not the emulated node's 514 from sysfs
    EXPECT_EQ(33u, output);
    EXPECT_EQ(0u, feature);
    TesselCloseDevice(handle);
}

// The example program sees what the emulated machine has: it inherits the emulation.
TEST_F(HidrawTest, TheExampleListsTheHidrawNode) {
    FILE* output = ::popen(TESSEL_EXAMPLE " --list", "r");
    ASSERT_NE(nullptr, output);
    std::string text;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, output) != nullptr) text += chunk;
    EXPECT_EQ(0, ::pclose(output)) << text;
    EXPECT_NE(std::string::npos, text.find("HID interfaces of vendor 20B1: 1")) << text;
    EXPECT_NE(std::string::npos,
              text.find("20B1:2027 mi_03  \\\\?\\hid#vid_20b1&pid_2027&mi_03#1-2:1.3#"
                        "{4d1e55b2-f16f-11cf-88cb-001111000030}  (Trevalon-200)"))
        << text;
}

// The uevent watch, fed through the emulation's netlink socket.
class DeviceWatchTest : public HidrawTest {
protected:
    void SetUp() override {
        HidrawTest::SetUp();
        platform::Dword error = 0;
        watch = platform::HidDeviceWatch::Start(
            TESSEL_VENDOR_ID,
            [this](const platform::HidDeviceChange& change) {
                std::lock_guard<std::mutex> lock(mutex);
                changes.push_back(change);
            },
            &error);
        ASSERT_NE(nullptr, watch) << error;
    }
    void TearDown() override {
        watch.reset();
        HidrawTest::TearDown();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return changes.size();
    }
    std::size_t Changes(std::uint16_t productId) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count_if(changes.begin(), changes.end(),
            [productId](const platform::HidDeviceChange& change) { return change.productId == productId; }));
    }

    std::mutex mutex;
    std::vector<platform::HidDeviceChange> changes;
    std::unique_ptr<platform::HidDeviceWatch> watch;
};

TEST_F(DeviceWatchTest, ReportsTheVendorsNodesComingAndGoing) {
    // The keyboard's event comes first and is not the vendor's: it is passed over.
    umockdev_testbed_uevent(testbed.testbed(), HidrawTestbed::kKeyboardNode, "add");
    umockdev_testbed_uevent(testbed.testbed(), testbed.TrevalonNodePath().c_str(), "add");
    umockdev_testbed_uevent(testbed.testbed(), testbed.TrevalonNodePath().c_str(), "remove");
    ASSERT_TRUE(WaitPatiently([&] { return Count() >= 2; }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(2u, changes.size());
    EXPECT_TRUE(changes[0].arrived);
    EXPECT_FALSE(changes[1].arrived);
    for (const auto& change : changes) {
        EXPECT_EQ(0x20B1, change.vendorId);
        EXPECT_EQ(0x2027, change.productId);
        EXPECT_EQ("hidraw1", change.node);
        EXPECT_EQ(TrevalonPath(), change.path);
    }
}

// A device of a umockdev record: its sysfs path, then its "E:" (property), "A:" (attribute),
// "H:" (binary attribute) and "N:" (node) lines.
std::string Record(const std::string& path, const std::string& lines) {
    return "P: " + path + "\n" + lines + "\n";
}

// A vendor HID device with its hidraw node.
std::string HidDeviceRecord(const std::string& path, const char* hidId, const std::string& node) {
    return Record(path, std::string("E: SUBSYSTEM=hid\nE: HID_ID=") + hidId +
                            "\nH: report_descriptor=0600FF0901A10175089540810295209102C0\n") +
           Record(path + "/hidraw/" + node,
                  "N: " + node + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n");
}

// A Bluetooth device's HID device hangs below its adapter's USB interface: the adapter's serial
// number, further up, is not the device's.
TEST_F(HidrawTest, ANodeBehindAnotherBusHasNoUsbSerialNumber) {
    const std::string adapter = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    const std::string hid = adapter + "/1-3:1.0/bluetooth/hci0/hci0:256/0005:20B1:3001.0004";
    testbed.Add(Record(adapter, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=8087\n"
                                "A: idProduct=0a2b\nA: serial=ADAPTER-0001\n") +
                Record(adapter + "/1-3:1.0", "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n") +
                Record(adapter + "/1-3:1.0/bluetooth/hci0", "E: SUBSYSTEM=bluetooth\nE: DEVTYPE=host\n") +
                Record(adapter + "/1-3:1.0/bluetooth/hci0/hci0:256", "E: SUBSYSTEM=bluetooth\nE: DEVTYPE=link\n") +
                HidDeviceRecord(hid, "0005:000020B1:00003001", "hidraw4"));
    platform::Dword error = 0;
    auto file = platform::OpenHidFile(
        u"\\\\?\\hid#vid_20b1&pid_3001#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}", &error);
    ASSERT_NE(nullptr, file) << error;
    std::u16string serial = u"stale";
    EXPECT_EQ(platform::kErrorNotFound, file->GetSerialNumber(&serial));
    EXPECT_EQ(u"", serial);
}

// A device behind another bus, and one at an interface number of two digits, named by the watch
// as enumeration names them.
TEST_F(DeviceWatchTest, NamesADeviceAsEnumerationDoes) {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1";
    // A Bluetooth device: its HID device hangs below the Bluetooth adapter's USB interface, which
    // is not the device's own.
    const std::string adapter = usb + "/1-3/1-3:1.0";
    const std::string bluetoothHid = adapter + "/bluetooth/hci0/hci0:256/0005:20B1:3001.0004";
    const std::string bluetooth =
        Record(usb + "/1-3", "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=8087\nA: idProduct=0a2b\n") +
        Record(adapter, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n") +
        Record(adapter + "/bluetooth/hci0", "E: SUBSYSTEM=bluetooth\nE: DEVTYPE=host\n") +
        Record(adapter + "/bluetooth/hci0/hci0:256", "E: SUBSYSTEM=bluetooth\nE: DEVTYPE=link\n") +
        HidDeviceRecord(bluetoothHid, "0005:000020B1:00003001", "hidraw4");
    // Interface 10: bInterfaceNumber is hexadecimal, the interface's name decimal.
    const std::string tenth = usb + "/1-5/1-5:1.10";
    const std::string tenthHid = tenth + "/0003:20B1:3002.0005";
    const std::string interfaceTen =
        Record(usb + "/1-5", "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=20b1\nA: idProduct=3002\n") +
        Record(tenth, "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0a\n") +
        HidDeviceRecord(tenthHid, "0003:000020B1:00003002", "hidraw5");
    struct Case {
        const char* name;
        const std::string& record;
        std::string node;
        std::uint16_t productId;
        std::u16string path;
        std::uint16_t interfaceNumber;
    };
    const Case cases[] = {
        {"behind Bluetooth", bluetooth, bluetoothHid + "/hidraw/hidraw4", 0x3001,
         u"\\\\?\\hid#vid_20b1&pid_3001#hidraw4#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0},
        {"interface 10", interfaceTen, tenthHid + "/hidraw/hidraw5", 0x3002,
         u"\\\\?\\hid#vid_20b1&pid_3002&mi_0a#1-5:1.10#{4d1e55b2-f16f-11cf-88cb-001111000030}", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testbed.Add(c.record);
        HIDDeviceEntry table[1] = {};
        ASSERT_EQ(1u, EnumUSBHIDDevices(TESSEL_VENDOR_ID, c.productId, table, 1));
        EXPECT_EQ(c.path, std::u16string(table[0].path));
        std::uint16_t vid = 0, pid = 0, mi = 99;
        ParseDeviceName(table[0].path, &vid, &pid, &mi);
        EXPECT_EQ(c.interfaceNumber, mi);

        // umockdev announces a device it adds; the event is sent once more here all the same.
        umockdev_testbed_uevent(testbed.testbed(), ("/sys" + c.node).c_str(), "add");
        ASSERT_TRUE(WaitPatiently([&] { return Changes(c.productId) > 0; }));
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& change : changes) {
            if (change.productId != c.productId) continue;
            EXPECT_EQ(c.path, change.path);
        }
    }
}

}  // namespace
