// The library on Linux through hidraw, end to end: an emulated machine (umockdev) with the
// Trevalon-200's control interface as a hidraw node, the simulated device's firmware answering on
// the node's device side, and the library's exports on the other. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/errors.h"
#include "sim/trevalon200.h"
#include "tessel/connection.h"
#include "tessel/discovery.h"
#include "tessel/protocol.h"
#include "tessel/tessel.h"
#include "tests/hidraw/testbed.h"
#include "tests/support/capture.h"

namespace {

using testsupport::HidrawTestbed;
using testsupport::WaitUntil;

constexpr unsigned kPatienceMs = 600000;
constexpr std::uint32_t kTableCapacity = 8;
// The calibration memory on SPI target 2 and its commands.
constexpr std::uint16_t kMemoryTarget = 2;
constexpr std::uint16_t kMemoryParamA = 3;
constexpr std::uint16_t kShortParamB = 10;
constexpr std::uint16_t kLongParamB = 25;
constexpr std::uint8_t kRead = 0x03, kWriteEnable = 0x06, kWrite = 0x02, kReadStatus = 0x05;
constexpr std::uint8_t kWriteInProgress = 0x01;
constexpr std::uint8_t kScratchAddress = 0x80;
// The response wait of an SPI read.
constexpr std::uint32_t kResponseWaitMs = 10000;

std::u16string TrevalonPath() { return HidrawTestbed::kTrevalonPath; }

bool Transfer(const std::vector<std::uint8_t>& tx, std::uint8_t* rx, std::uint32_t rxLength) {
    const std::uint16_t paramB = tx.size() == 1 ? kShortParamB : kLongParamB;
    return WriteSPIEx(kMemoryTarget, 0, 0, kMemoryParamA, paramB, tx.data(),
                      static_cast<std::uint32_t>(tx.size()), rx, rxLength) == 1;
}

// Write enable, write, status polls until the write is done, read back.
void MemoryRoundTrip(const std::uint8_t (&value)[4]) {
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
        ASSERT_TRUE(WaitUntil(Ready, kPatienceMs));
        ASSERT_TRUE(WaitUntil([&] { return device->CountCommands(tessel::CmdGetProductName) >= 2; },
                              kPatienceMs));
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

TEST_F(HidrawTest, ClosingEndsAReadThatWaitsOnASilentNode) {
    ConnectReady();
    testbed.SilenceTrevalon();
    testsupport::FastClock realTime(1.0);
    EXPECT_EQ(1, DestroyHIDUSBPacket());
    EXPECT_FALSE(debug.Contains("Forcably terminating HID thread."));
}

TEST_F(HidrawTest, RemovalMidTransactionEndsItAndTheNodeReturning) {
    ConnectReady();
    device->IgnoreCommand(tessel::CmdSpiTransfer);
    std::int32_t result = -1;
    platform::Dword error = 0;
    std::uint32_t took = 0;
    std::thread caller([&] {
        const std::uint32_t start = platform::GetTickCount();
        std::uint8_t back[4] = {};
        result = Transfer({kRead, kScratchAddress}, back, 4) ? 1 : 0;
        error = TesselGetLastError();
        took = platform::GetTickCount() - start;
    });
    ASSERT_TRUE(WaitUntil([&] { return device->CountCommands(tessel::CmdSpiTransfer) >= 1; },
                          kPatienceMs));
    testbed.UnplugTrevalon();
    caller.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(platform::kErrorInternalError, error);
    EXPECT_GE(took, kResponseWaitMs);
    // The poll thread saw the node go and finds nothing to reopen.
    ASSERT_TRUE(WaitUntil([] { return IsOnline() == 0; }, kPatienceMs));
    EXPECT_TRUE(debug.Contains("HID::Reopening HID"));
    EXPECT_EQ(0u, EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, nullptr, 0));

    // Back on the same port under another node number: the same path opens it.
    device->IgnoreCommand(tessel::CmdSpiTransfer, false);
    testbed.PlugTrevalon(2, device);
    ASSERT_TRUE(WaitUntil([] { return IsOnline() == 1; }, kPatienceMs));
    const std::uint8_t value[4] = {0x01, 0x02, 0x03, 0x04};
    MemoryRoundTrip(value);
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

    std::mutex mutex;
    std::vector<platform::HidDeviceChange> changes;
    std::unique_ptr<platform::HidDeviceWatch> watch;
};

TEST_F(DeviceWatchTest, ReportsTheVendorsNodesComingAndGoing) {
    // The keyboard's event comes first and is not the vendor's: it is passed over.
    umockdev_testbed_uevent(testbed.testbed(), HidrawTestbed::kKeyboardNode, "add");
    umockdev_testbed_uevent(testbed.testbed(), testbed.TrevalonNodePath().c_str(), "add");
    umockdev_testbed_uevent(testbed.testbed(), testbed.TrevalonNodePath().c_str(), "remove");
    ASSERT_TRUE(WaitUntil([&] { return Count() >= 2; }, kPatienceMs));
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

}  // namespace
