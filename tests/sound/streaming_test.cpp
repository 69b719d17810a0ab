// The ASIO port driven step by step through a manual driver: opening, formats, buffers, the
// callbacks and the conversion of driver buffers into the capture format.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sound/asio_host.h"
#include "tests/sound/driver_fixture.h"
#include "tests/support/capture.h"

namespace soundtest {
namespace {

const TWaveFormat kCapture(48000, 2, 3);

// A port on one manual driver, opened for input in the capture format.
class ManualPort : public SoundTest {
protected:
    void Open(const ManualSpec& spec, const TWaveFormat& format = kCapture, int index = 0) {
        driver = std::make_unique<LiveDriver<ManualDriver>>(kName, ManualDriver::Create(spec));
        input = std::make_unique<TSoundInput>(index);
        port = input->AsioPort();
        ASSERT_NE(port, nullptr);
        input->SetFormat(format);
        ASSERT_TRUE(input->Open(format));
    }
    void TearDown() override {
        input.reset();
        driver.reset();
        SoundTest::TearDown();
    }

    static constexpr const char* kName = "Manual";
    std::unique_ptr<LiveDriver<ManualDriver>> driver;
    std::unique_ptr<TSoundInput> input;
    TASIOSoundPort* port = nullptr;
};

std::vector<std::uint8_t> TargetBytes(const TWaveData& w, std::uint32_t frame, std::uint32_t frames) {
    const std::uint8_t* at = w.GetData() + w.FramesToBytes(frame);
    return {at, at + w.FramesToBytes(frames)};
}

struct ConversionCase {
    const char* name;
    std::int32_t type;
    std::vector<std::uint8_t> driverSample;  // one sample of the driver's container
    std::vector<std::uint8_t> stored;        // the 3 bytes in the capture
    float readBack;
};

class Conversion : public ManualPort, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, OneSampleFromDriverToCapture) {
    const ConversionCase& c = GetParam();
    ManualSpec spec;
    spec.sampleType = c.type;
    spec.preferredBufferSize = 16;
    Open(spec);
    TWaveData target(16, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    std::memcpy((*driver)->Buffer(0, 1), c.driverSample.data(), c.driverSample.size());
    std::memcpy((*driver)->Buffer(1, 1), c.driverSample.data(), c.driverSample.size());
    (*driver)->Switch(1);
    EXPECT_EQ(target.GetPosition(), 16u);
    const auto frame = TargetBytes(target, 0, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 3), c.stored);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 3, frame.end()), c.stored);
    EXPECT_EQ(target.GetSample(0, 0), c.readBack);
    EXPECT_EQ(target.GetSample(1, 1), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    SampleTypes, Conversion,
    ::testing::Values(
        ConversionCase{"Int32Smallest", abi::kInt32Lsb, {0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x80}, -8388608.0f},
        ConversionCase{"Int32Largest", abi::kInt32Lsb, {0xFF, 0xFF, 0xFF, 0x7F}, {0xFF, 0xFF, 0x7F}, 8388607.0f},
        ConversionCase{"Int32LowByteDropped", abi::kInt32Lsb, {0xAB, 0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}, 197121.0f},
        ConversionCase{"Int32MinusOne", abi::kInt32Lsb, {0x00, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, -1.0f},
        ConversionCase{"Int24ByteForByte", abi::kInt24Lsb, {0x12, 0x34, 0x86}, {0x12, 0x34, 0x86}, -7982062.0f},
        ConversionCase{"Int24Positive", abi::kInt24Lsb, {0x01, 0x00, 0x00}, {0x01, 0x00, 0x00}, 1.0f},
        // 16-bit samples land unextended in the low bytes.
        ConversionCase{"Int16Unextended", abi::kInt16Lsb, {0xFE, 0xFF}, {0xFE, 0xFF, 0x00}, 65534.0f}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST_F(ManualPort, OneChannelFormatConvertsChannelZeroOnly) {
    ManualSpec spec;
    spec.preferredBufferSize = 4;
    const TWaveFormat mono(48000, 1, 3);
    Open(spec, mono);
    TWaveData target(8, mono);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    ASSERT_EQ((*driver)->channels, (std::vector<std::int32_t>{0}));
    const std::uint8_t samples[16] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0};
    std::memcpy((*driver)->Buffer(0, 0), samples, sizeof samples);
    (*driver)->Switch(0);
    EXPECT_EQ(TargetBytes(target, 0, 4),
              (std::vector<std::uint8_t>{1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}));
    EXPECT_EQ(target.GetPosition(), 4u);
}

TEST_F(ManualPort, PairEntryCapturesItsOwnChannels) {
    ManualSpec spec;
    spec.inputs = 4;
    spec.outputs = 2;
    driver = std::make_unique<LiveDriver<ManualDriver>>(kName, ManualDriver::Create(spec));
    TSoundInput second(1);
    ASSERT_TRUE(second.Open(kCapture));
    TWaveData target(512, kCapture);
    ASSERT_TRUE(second.Record(&target));
    ASSERT_TRUE(second.Start());
    EXPECT_EQ((*driver)->channels, (std::vector<std::int32_t>{2, 3}));
    second.Stop();
    second.Close();
}

TEST_F(ManualPort, FullTargetAfter375SwitchesAndNotOneFrameMore) {
    Open(ManualSpec{});
    TWaveData target(192000, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    for (int i = 0; i < 374; ++i) (*driver)->Switch(i % 2);
    EXPECT_EQ(target.GetPosition(), 374u * 512u);
    (*driver)->Switch(0);
    EXPECT_EQ(target.GetPosition(), 192000u);
    std::memset((*driver)->Buffer(0, 1), 0x55, 512 * 4);
    (*driver)->Switch(1);
    (*driver)->Switch(0);
    EXPECT_EQ(target.GetPosition(), 192000u);
    EXPECT_EQ(target.GetSample(191999, 0), 0.0f);
}

TEST_F(ManualPort, ABufferThatComesBeforeStartReturnsIsRecorded) {
    ManualSpec spec;
    spec.firstBufferInsideStart = true;
    Open(spec);
    TWaveData target(192000, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    EXPECT_EQ(target.GetPosition(), 512u);
}

TEST_F(ManualPort, BuffersAfterStopChangeNeitherBlockNorTarget) {
    Open(ManualSpec{});
    TWaveData target(4096, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    (*driver)->Switch(0);
    ASSERT_EQ(target.GetPosition(), 512u);
    ASIOCallbacks* callbacks = AsioPortCallbacks();
    input->Stop();
    EXPECT_EQ((*driver)->disposals, 1);
    const auto blockBefore = TargetBytes(*port->Block(), 0, 512);
    callbacks->bufferSwitch(0, ASIOTrue);
    callbacks->bufferSwitchTimeInfo(nullptr, 1, ASIOTrue);
    EXPECT_EQ(target.GetPosition(), 512u);
    EXPECT_EQ(TargetBytes(*port->Block(), 0, 512), blockBefore);
}

TEST_F(ManualPort, StartWhileRunningLeavesTheDriverAlone) {
    Open(ManualSpec{});
    TWaveData target(4096, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    const int starts = (*driver)->starts;
    const int inits = (*driver)->inits;
    EXPECT_TRUE(input->Start());
    EXPECT_EQ((*driver)->starts, starts);
    EXPECT_EQ((*driver)->inits, inits);
}

TEST_F(ManualPort, RateIsSetAndDriverReloadedBeforeBuffers) {
    Open(ManualSpec{});
    TWaveData target(4096, kCapture);
    ASSERT_TRUE(input->Record(&target));
    const int inits = (*driver)->inits;
    ASSERT_TRUE(input->Start());
    EXPECT_EQ((*driver)->currentRate, 48000.0);
    EXPECT_EQ((*driver)->inits, inits + 1);
    EXPECT_EQ((*driver)->bufferFrames, 512);
    EXPECT_EQ((*driver)->lastSysHandle, nullptr);
}

TEST_F(ManualPort, RecordAndStartNeedAReadyDriver) {
    driver = std::make_unique<LiveDriver<ManualDriver>>(kName, ManualDriver::Create(ManualSpec{}));
    TSoundInput in(0);
    TWaveData target(16, kCapture);
    EXPECT_FALSE(in.Record(&target));
    EXPECT_FALSE(in.Start());
    ASSERT_TRUE(in.Open(kCapture));
    EXPECT_TRUE(in.Record(&target));
    in.Close();
    EXPECT_FALSE(in.Record(&target));
    EXPECT_FALSE(in.Start());
}

// A two-channel capture on a one-input driver: no buffers, and the driver is not started.
TEST_F(ManualPort, StartFailsWhenTheEntryHasFewerInputsThanTheFormat) {
    ManualSpec spec;
    spec.inputs = 1;
    Open(spec);
    TWaveData target(4096, kCapture);
    ASSERT_TRUE(input->Record(&target));
    EXPECT_FALSE(input->Start());
    EXPECT_EQ((*driver)->starts, 0);
    EXPECT_TRUE((*driver)->buffers.empty());
    EXPECT_FALSE(port->IsRunning());
}

TEST_F(ManualPort, FormatsOfTheProductAndOfOtherDrivers) {
    Open(ManualSpec{});
    EXPECT_TRUE(port->IsFormatSupported(48000, 3));
    EXPECT_TRUE(port->IsFormatSupported(44100, 4)) << "other drivers: the rate alone";
    EXPECT_FALSE(port->IsFormatSupported(96000, 3));
    input.reset();
    driver.reset();
    ReleaseAsioPort();
    RegisterManual("XMOS USB Audio 2.0", ManualSpec{});
    TSoundInput product(0);
    ASSERT_TRUE(product.Open(kCapture));
    ASSERT_TRUE(product.IsProductDevice());
    struct Case {
        std::uint32_t rate;
        std::uint16_t bytes;
        bool supported;
    };
    for (const Case c : {Case{48000, 3, true}, Case{4000, 2, true}, Case{192000, 3, true},
                         Case{44100, 3, false}, Case{48000, 4, false}, Case{48000, 1, false}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(product.AsioPort()->IsFormatSupported(c.rate, c.bytes), c.supported);
    }
}

TEST(AsioMessage, Answers) {
    struct Case {
        std::int32_t selector;
        std::int32_t value;
        std::int32_t answer;
    };
    const Case cases[] = {{1, 2, 1},  {1, 3, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 8, 1},
                          {1, 10, 1}, {1, 1, 0}, {1, 4, 0}, {1, 9, 0}, {1, 11, 0}, {2, 0, 2},
                          {3, 0, 1},  {4, 0, 0}, {5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 0},
                          {9, 0, 0},  {0, 0, 0}, {99, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selector << "/" << c.value);
        EXPECT_EQ(AsioPortCallbacks()->asioMessage(c.selector, c.value, nullptr, nullptr), c.answer);
    }
}

TEST(SampleTypes, SizesAndCaptureBytes) {
    struct Case {
        ASIOSampleType type;
        std::uint32_t container, significant;
        int captureBytes;
    };
    for (const Case c : {Case{16, 2, 2, 2}, Case{17, 3, 3, 3}, Case{18, 4, 3, 3}, Case{19, 0, 0, 0},
                         Case{0, 0, 0, 0}}) {
        std::uint32_t container = 9, significant = 9;
        SampleTypeSizes(c.type, &container, &significant);
        EXPECT_EQ(container, c.container);
        EXPECT_EQ(significant, c.significant);
        EXPECT_EQ(ConvertChannelType(c.type), c.captureBytes);
    }
}

}  // namespace
}  // namespace soundtest
