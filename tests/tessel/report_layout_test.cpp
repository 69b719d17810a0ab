// The input report, byte by byte: a device that answers every command with a report laid out from
// literal offsets, the way the device's own documentation gives them, and what each export makes
// of it. Nothing here comes from the library's layout constants or the simulator's, so a field
// moved on either side fails a case.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/hid_bus.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


// Input report offsets: report id 0, magic 2, sequence 4, status 5, adc word 6, gpio in 8,
// response code 10, checksum 12, payload from 14. Status bits: 0x01 busy, 0x04 data valid,
// 0x80 command error.
struct Answer {
    std::uint16_t code = 0;  // 0: echo the command's code
    std::uint8_t status = 0x04;
    std::vector<std::pair<std::size_t, Bytes>> fields;
};

class LiteralDevice : public platform::VirtualHidDevice {
public:
    using Responder = std::function<Answer(std::uint16_t code)>;

    std::u16string InterfacePath() const override {
        return u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#9&literal&0&0003#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    }
    platform::ReportLengths Lengths() const override { return {514, 277, 0}; }
    platform::Dword Open() override { return platform::kErrorSuccess; }
    void Close() override {}

    platform::Dword Write(const std::uint8_t* report, std::size_t length) override {
        if (length != 277) return platform::kErrorInvalidParameter;
        const std::uint8_t sequence = report[3];
        const std::uint16_t code = platform::ReadLe16(report + 9);
        std::lock_guard<std::mutex> lock(mutex_);
        if (haveSequence_ && sequence == lastSequence_) return platform::kErrorSuccess;
        haveSequence_ = true;
        lastSequence_ = sequence;
        received_.push_back(code);
        Answer answer = responder_ ? responder_(code) : Answer{};
        if (answer.code == 0) answer.code = code;
        current_.assign(514, 0);
        for (const auto& field : answer.fields)
            std::memcpy(current_.data() + field.first, field.second.data(), field.second.size());
        current_[4] = sequence;
        current_[5] = answer.status;
        platform::WriteLe16(current_.data() + 10, answer.code);
        return platform::kErrorSuccess;
    }

    platform::Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
                         std::uint32_t) override {
        platform::Sleep(1);  // one report per millisecond
        std::lock_guard<std::mutex> lock(mutex_);
        Bytes image = current_.empty() ? Bytes(514, 0) : current_;
        image[0] = 0;
        platform::WriteLe16(image.data() + 2, 0x4452);
        platform::WriteLe16(image.data() + 6, adcWord_);
        platform::WriteLe16(image.data() + 8, gpioIn_);
        const std::uint16_t sum = static_cast<std::uint16_t>(
            adcWord_ + platform::ReadLe16(image.data() + 10) + 0x4452 + gpioIn_);
        platform::WriteLe16(image.data() + 12, static_cast<std::uint16_t>(~sum));
        *got = std::min(length, image.size());
        std::memcpy(report, image.data(), *got);
        return platform::kErrorSuccess;
    }

    void Respond(Responder responder) {
        std::lock_guard<std::mutex> lock(mutex_);
        responder_ = std::move(responder);
    }
    void SetLive(std::uint16_t adcWord, std::uint16_t gpioIn) {
        std::lock_guard<std::mutex> lock(mutex_);
        adcWord_ = adcWord;
        gpioIn_ = gpioIn;
    }
    std::size_t Received(std::uint16_t code) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(received_.begin(), received_.end(), code));
    }

private:
    mutable std::mutex mutex_;
    Responder responder_;
    bool haveSequence_ = false;
    std::uint8_t lastSequence_ = 0;
    std::vector<std::uint16_t> received_;
    Bytes current_;
    std::uint16_t adcWord_ = 0;
    std::uint16_t gpioIn_ = 0;
};

Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

class ReportLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_shared<LiteralDevice>();
        platform::hid_bus::Plug(device);
        ASSERT_EQ(InitializeHIDUSBPacketPath(device->InterfacePath().c_str()), 1);
        // Ready once an operation no longer reports a missing connection.
        ASSERT_TRUE(testsupport::WaitPatiently([] {
            IsDeviceInitialized();
            return TesselGetLastError() == 0;
        }));
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->Received(0xF000) >= 1; }));
    }
    void TearDown() override {
        testsupport::FastClock realTime(1.0);
        DestroyHIDUSBPacket();
        platform::hid_bus::Unplug(device.get());
    }

    // The rate of the other device tests: the library's answer waits (200 ms) stay tens of real
    // milliseconds, which a loaded machine keeps; the literal device answers at once.
    testsupport::FastClock clock{5.0};
    testsupport::DebugCapture debug;
    testsupport::MessageBoxCapture boxes;
    std::shared_ptr<LiteralDevice> device;
};

struct ReadCase {
    const char* name;
    Answer answer;
    std::function<Bytes()> call;  // what the export hands back, as bytes
    Bytes expected;
    std::uint32_t lastError;
};

TEST_F(ReportLayoutTest, EachExportReadsItsAnswerFromTheDevicesOffsets) {
    const std::vector<ReadCase> cases = {
        {"GetPIN: the pin word at 16", {0, 0x04, {{14, {0xEE, 0xEE}}, {16, Le16(0x1234)}}},
         [] { return Le16(GetPIN()); }, Le16(0x1234), 0},
        {"GetPIN after a command error (status 0x80)", {0, 0x80, {{16, Le16(0x1234)}}},
         [] { return Le16(GetPIN()); }, Le16(0xFFFF), 1359},
        {"GetPIN with data valid (0x04) clear gets no answer", {0, 0x00, {{16, Le16(0x1234)}}},
         [] { return Le16(GetPIN()); }, Le16(0), 1359},
        {"ReadCalibrate: 40 bytes from 14", {0, 0x04, {{14, Bytes(40, 0x5C)}, {54, {0xEE}}}},
         [] {
             Bytes record(41, 0);
             ReadCalibrate(record.data());
             return record;
         },
         [] { Bytes b(40, 0x5C); b.push_back(0); return b; }(), 0},
        {"WriteSPIEx: length at 24, data from 28", {0, 0x04, {{24, Le16(4)}, {28, {1, 2, 3, 4}}}},
         [] {
             const Bytes tx = {0x03, 0x00};
             Bytes rx(4, 0);
             WriteSPIEx(2, 0, 0, 3, 25, tx.data(), 2, rx.data(), 4);
             return rx;
         },
         {1, 2, 3, 4}, 0},
        {"BatchSPI: the same answer layout", {0, 0x04, {{24, Le16(3)}, {28, {7, 8, 9}}}},
         [] {
             const Bytes list = {0x03};
             Bytes rx(3, 0);
             BatchSPI(2, 0, 0, 3, 25, list.data(), 1, nullptr, 0, rx.data(), 3);
             return rx;
         },
         {7, 8, 9}, 0},
        {"ReadFLASH: data from 20, length at 276",
         {0, 0x04, {{20, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}}, {276, Le16(6)}}},
         [] {
             Bytes buffer(6, 0);
             ReadFLASH(0x100, buffer.data(), 6);
             return buffer;
         },
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 0},
        {"WriteTEDS: length at 16, data from 20", {0, 0x04, {{16, Le16(2)}, {20, {0x31, 0x32}}}},
         [] {
             const Bytes tx = {0xF0, 0x00};
             Bytes rx(2, 0);
             WriteTEDS(1, tx.data(), 2, rx.data(), 2);
             return rx;
         },
         {0x31, 0x32}, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = c.answer;
        device->Respond([answer](std::uint16_t) { return answer; });
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(TesselGetLastError(), c.lastError);
    }
}

TEST_F(ReportLayoutTest, LiveSignalsComeFromTheirOwnWords) {
    // adc word at 6 (channel in bits 15-14), gpio in at 8 (bit 10: firmware running).
    device->SetLive(static_cast<std::uint16_t>((2u << 14) | 0x0ABC), 0x0413);
    ASSERT_TRUE(testsupport::WaitPatiently([] { return GetADCIn(2) == 0x0ABC; }));
    EXPECT_EQ(GetGPIOIn(), 0x0413);
    EXPECT_EQ(IsDeviceInitialized(), 1);
    device->SetLive(static_cast<std::uint16_t>((1u << 14) | 0x0123), 0x0013);
    ASSERT_TRUE(testsupport::WaitPatiently([] { return GetADCIn(1) == 0x0123; }));
    EXPECT_EQ(IsDeviceInitialized(), 0);
    EXPECT_EQ(GetADCIn(2), 0x0ABC);
}

TEST_F(ReportLayoutTest, RecordsAndPushedWordsLandWhereTheDevicePutsThem) {
    // The product name record from 14, its text from 30; a pushed 0xF100 report's words at 14, 18.
    Bytes name = {'L', 'i', 't', 'e', 'r', 'a', 'l', 0};
    device->Respond([name](std::uint16_t code) {
        Answer answer;
        if (code == 0xF000) answer.fields = {{14, {0xBC, 0x00}}, {30, name}};
        if (code == 0xF201) answer.fields = {{16, Le16(0x0042)}};
        if (code == 0xFFFF) answer = {0xF100, 0x04, {{14, Le32(0xDEADBEEF)}, {18, Le32(0x01020304)}}};
        return answer;
    });
    SetGPIOOut(0);  // the device answers this one with a pushed report
    std::uint32_t words[2] = {};
    ASSERT_TRUE(testsupport::WaitPatiently([&] {
        GetVeyraStruct(words);
        return words[0] == 0xDEADBEEF;
    }));
    EXPECT_EQ(words[1], 0x01020304u);
    // A pushed report answers no command: the pin query that follows gets its own answer.
    EXPECT_EQ(GetPIN(), 0x0042);
    SendCommand(0xF000);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("HID: ProductName: Literal\n"); }));
    std::uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    GetProductNameStruct(record);
    EXPECT_EQ(record[0], 0xBC);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 16)), "Literal");
}

TEST_F(ReportLayoutTest, BusyBitsHoldACommandBack) {
    // Status bit 0 or bit 1 set: busy. A flash write waits up to its 1000 ms limit, then sends.
    for (std::uint8_t busy : {std::uint8_t{0x01}, std::uint8_t{0x02}}) {
        SCOPED_TRACE(busy);
        device->Respond([busy](std::uint16_t) { return Answer{0, busy, {}}; });
        // Returns once a report read after the command was written has come: the busy status.
        ASSERT_EQ(XMOS_EnableADC(1), 0u);
        debug.Clear();
        const Bytes data = {1, 2};
        EXPECT_EQ(WriteFLASH(0, 0, data.data(), 2), 1);
        EXPECT_TRUE(debug.Contains("Waiting for previous command to complete...Done.  (timeout)\n"));
    }
}

}  // namespace
