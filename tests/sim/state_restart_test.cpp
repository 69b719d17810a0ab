// Memory that lasts, end to end through the library's exports: a value written into the simulated
// calibration memory the way a program does it (write enable, write, status poll) is there again
// after a "restart", a new simulated device made from the same state file.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/state_keeper.h"
#include "tests/sim/state_file_fixture.h"
#include "tests/tessel/device_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kCalibrationTarget = 2;

class StateRestartTest : public testsupport::DeviceTest {
protected:
    void SetUp() override {
        path = folder.Path("trevalon-state.bin");
        PlugFromStateFile();
    }

    // A device as the library makes it with TESSEL_SIMULATE_STATE: loaded before it is plugged.
    void PlugFromStateFile() {
        trevalon = std::make_unique<sim::Trevalon200>(Options());
        keeper = std::make_unique<sim::StateKeeper>(path);
        keeper->Attach(*trevalon);
        device = trevalon->device;
        firmware = &trevalon->firmware;
        device->Plug();
    }

    void TearDown() override {
        DeviceTest::TearDown();
        ReleasedByTheLibrary();
    }

    // A poll thread that missed the close's bound (a slow save of the state file on a loaded
    // machine) may still be in an exchange with the device: it is destroyed only once the
    // library holds no handle to it.
    void ReleasedByTheLibrary() {
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return !device->IsOpen(); }));
    }

    void Restart() {
        CloseInRealTime();
        device->Unplug();
        ReleasedByTheLibrary();
        device.reset();
        trevalon.reset();
        keeper.reset();
        PlugFromStateFile();
    }

    static void WriteCalibration(std::uint8_t address, const Bytes& value) {
        const std::uint8_t writeEnable = 0x06;
        Bytes write = {0x02, address};
        write.insert(write.end(), value.begin(), value.end());
        ASSERT_EQ(WriteSPIEx(kCalibrationTarget, 0, 0, 3, 10, &writeEnable, 1, nullptr, 0), 1);
        ASSERT_EQ(WriteSPIEx(kCalibrationTarget, 0, 0, 3, 25, write.data(), static_cast<std::uint32_t>(write.size()),
                             nullptr, 0), 1);
        const std::uint8_t readStatus = 0x05;
        std::uint8_t status = 0x01;
        for (int polls = 0; status & 0x01; ++polls) {
            ASSERT_LT(polls, 1000);
            ASSERT_EQ(WriteSPIEx(kCalibrationTarget, 0, 0, 3, 10, &readStatus, 1, &status, 1), 1);
        }
    }

    static Bytes ReadCalibration(std::uint8_t address, std::size_t count) {
        const Bytes read = {0x03, address};
        Bytes value(count, 0xAA);
        EXPECT_EQ(WriteSPIEx(kCalibrationTarget, 0, 0, 3, 25, read.data(), 2, value.data(),
                             static_cast<std::uint32_t>(count)), 1);
        return value;
    }

    // Every library call here is expected to succeed: its bounds (1000 ms for a report, 10 s for
    // an answer) stay long in real time at this rate, even on a loaded machine.
    testsupport::FastClock slower{4.0};
    testsupport::StateFolder folder;
    std::string path;
    std::unique_ptr<sim::StateKeeper> keeper;
};

TEST_F(StateRestartTest, CalibrationWordSurvivesARestart) {
    ConnectReady();
    EXPECT_EQ(ReadCalibration(0x40, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));  // a first run: fresh
    WriteCalibration(0x40, {0x0C, 0x00, 0x00, 0x00});

    Restart();
    ConnectReady();
    EXPECT_EQ(ReadCalibration(0x40, 4), (Bytes{0x0C, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(debug.Contains("not loaded")) << debug.Text();
    EXPECT_FALSE(debug.Contains("not saved")) << debug.Text();
}

TEST_F(StateRestartTest, FlashPageSurvivesARestart) {
    ConnectReady();
    Bytes page(256);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(WriteFLASH(0x2300, 0, page.data(), 256), 1);
    // The write's answer came after the save: the file already holds the page.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return firmware->Flash(0x2300, 256) == page; }));

    Restart();
    ConnectReady();
    Bytes read(256, 0);
    ASSERT_EQ(ReadFLASH(0x2300, read.data(), 256), 1);
    EXPECT_EQ(read, page);
}

// The state file cannot be written: the library's writes fail as the device's writes do. The
// memory's write shows in its read back (the cells keep their old value); the flash write fails.
TEST_F(StateRestartTest, AFailedSaveIsAFailedWrite) {
    CloseInRealTime();
    path = folder.Path("missing/trevalon-state.bin");
    Restart();
    ConnectReady();
    WriteCalibration(0x40, {0x0C, 0x00});
    EXPECT_EQ(ReadCalibration(0x40, 2), (Bytes{0xFF, 0xFF}));
    Bytes page(256, 0x5A);
    EXPECT_EQ(WriteFLASH(0x2300, 0, page.data(), 256), 0);
    Bytes read(256, 0);
    ASSERT_EQ(ReadFLASH(0x2300, read.data(), 256), 1);
    EXPECT_EQ(read, Bytes(256, 0xFF));
    EXPECT_TRUE(debug.Contains("not saved")) << debug.Text();
}

TEST_F(StateRestartTest, GarbageFileGivesAFreshDeviceThatWorks) {
    CloseInRealTime();
    testsupport::StateFolder::Write(path, Bytes(300, 0x42));
    Restart();
    EXPECT_TRUE(debug.Contains("Tessel: simulated device state file \"" + path +
                               "\" not loaded (not a state file (wrong magic)); starting with a fresh device.\n"))
        << debug.Text();
    ConnectReady();
    EXPECT_EQ(ReadCalibration(0x40, 2), (Bytes{0xFF, 0xFF}));
    WriteCalibration(0x40, {0x34, 0x12});
    Restart();
    ConnectReady();
    EXPECT_EQ(ReadCalibration(0x40, 2), (Bytes{0x34, 0x12}));
}

}  // namespace
