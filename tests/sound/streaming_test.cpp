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

// 48000 Hz, two channels, 3 bytes per sample, so one frame is 6 bytes.
const TWaveFormat kCapture(48000, 2, 3);

// A port on one manual driver, opened for input in the capture format.
class ManualPort : public SoundTest {
protected:
    // The driver is registered before the input is made, so that the port can find it. index
    // chooses the entry of the device table; with a driver of several pairs, 1 means channels 3
    // and 4. A failed assertion here only leaves this helper, and the test itself goes on.
    void Open(const ManualSpec& spec, const TWaveFormat& format = kCapture, int index = 0) {
        driver = std::make_unique<LiveDriver<ManualDriver>>(kName, ManualDriver::Create(spec));
        input = std::make_unique<TSoundInput>(index);
        port = input->AsioPort();
        ASSERT_NE(port, nullptr);
        input->SetFormat(format);
        ASSERT_TRUE(input->Open(format));
    }
    // The input goes first, while the driver it may still use is registered and alive. Then
    // LiveDriver takes the name away and drops its reference, and the base clears what is left.
    void TearDown() override {
        input.reset();
        driver.reset();
        SoundTest::TearDown();
    }

    static constexpr const char* kName = "Manual";
    std::unique_ptr<LiveDriver<ManualDriver>> driver;
    std::unique_ptr<TSoundInput> input;
    // Borrowed from the input, not owned by the fixture.
    TASIOSoundPort* port = nullptr;
};

// Returns a copy, so bytes taken before an event can be compared with those after it. In the
// 6-byte format, frame 16 begins at byte 96.
std::vector<std::uint8_t> TargetBytes(const TWaveData& w, std::uint32_t frame, std::uint32_t frames) {
    const std::uint8_t* at = w.GetData() + w.FramesToBytes(frame);
    return {at, at + w.FramesToBytes(frames)};
}

// The reference: one driver sample in (its container's bytes) and the capture sample out, at the
// capture width's full scale (the sample's top 16, 24 or 32 bits, sign kept).
struct ConversionCase {
    const char* name;
    std::int32_t type;
    std::vector<std::uint8_t> driverSample;  // one sample of the driver's container
    std::uint16_t captureBytes;
    std::vector<std::uint8_t> stored;  // the sample in the capture
    float readBack;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Joins the opened port with a row of the conversion table.
class Conversion : public ManualPort, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, OneSampleFromDriverToCapture) {
    const ConversionCase& c = GetParam();
    ManualSpec spec;
    spec.sampleType = c.type;
    // As many frames as the target holds, so a single switch fills it.
    spec.preferredBufferSize = 16;
    const TWaveFormat format(48000, 2, c.captureBytes);
    Open(spec, format);
    TWaveData target(16, format);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    // Writes just the first sample of each channel, in half 1; the remaining 15 frames stay zero.
    // The same sample in both channels shows that each is converted.
    std::memcpy((*driver)->Buffer(0, 1), c.driverSample.data(), c.driverSample.size());
    std::memcpy((*driver)->Buffer(1, 1), c.driverSample.data(), c.driverSample.size());
    (*driver)->Switch(1);
    EXPECT_EQ(target.GetPosition(), 16u);
    const auto frame = TargetBytes(target, 0, 1);
    // Splits the frame at the end of its first sample, so the left and the right channel are
    // compared separately.
    const auto middle = frame.begin() + c.captureBytes;
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), middle), c.stored);
    EXPECT_EQ(std::vector<std::uint8_t>(middle, frame.end()), c.stored);
    // Samples are read back as whole numbers at the capture's width, not scaled to 1.0.
    EXPECT_EQ(target.GetSample(0, 0), c.readBack);
    // Frame 1 was never written, so anything but zero here would mean the first sample had spilled
    // over.
    EXPECT_EQ(target.GetSample(1, 1), 0.0f);
}

// Bytes are in little-endian order. Narrowing drops the low bytes without rounding: 34 12 CD AB to
// 2 bytes keeps CD AB, which is 0xABCD or 43981 - 65536 = -21555. Widening puts zeros below: the
// 16-bit FF FF, -1, becomes 00 FF FF in 3 bytes, which is -256.
INSTANTIATE_TEST_SUITE_P(
    SampleTypes, Conversion,
    ::testing::Values(
        // 32-bit driver samples: the 3-byte capture keeps the top three bytes.
        ConversionCase{"Int32Smallest", abi::kInt32Lsb, {0x00, 0x00, 0x00, 0x80}, 3, {0x00, 0x00, 0x80}, -8388608.0f},
        ConversionCase{"Int32Largest", abi::kInt32Lsb, {0xFF, 0xFF, 0xFF, 0x7F}, 3, {0xFF, 0xFF, 0x7F}, 8388607.0f},
        ConversionCase{"Int32LowByteDropped", abi::kInt32Lsb, {0xAB, 0x01, 0x02, 0x03}, 3, {0x01, 0x02, 0x03}, 197121.0f},
        ConversionCase{"Int32MinusOne", abi::kInt32Lsb, {0x00, 0xFF, 0xFF, 0xFF}, 3, {0xFF, 0xFF, 0xFF}, -1.0f},
        ConversionCase{"Int32LargestTo2", abi::kInt32Lsb, {0xFF, 0xFF, 0xFF, 0x7F}, 2, {0xFF, 0x7F}, 32767.0f},
        ConversionCase{"Int32SmallestTo2", abi::kInt32Lsb, {0x00, 0x00, 0x00, 0x80}, 2, {0x00, 0x80}, -32768.0f},
        ConversionCase{"Int32NegativeTo2", abi::kInt32Lsb, {0x34, 0x12, 0xCD, 0xAB}, 2, {0xCD, 0xAB}, -21555.0f},
        ConversionCase{"Int32SmallestTo4", abi::kInt32Lsb, {0x00, 0x00, 0x00, 0x80}, 4, {0x00, 0x00, 0x00, 0x80}, -2147483648.0f},
        ConversionCase{"Int32MinusOneTo4", abi::kInt32Lsb, {0xFF, 0xFF, 0xFF, 0xFF}, 4, {0xFF, 0xFF, 0xFF, 0xFF}, -1.0f},
        ConversionCase{"Int32PositiveTo4", abi::kInt32Lsb, {0x00, 0x01, 0x00, 0x00}, 4, {0x00, 0x01, 0x00, 0x00}, 256.0f},
        // 24-bit driver samples: the 3-byte capture takes them byte for byte.
        ConversionCase{"Int24ByteForByte", abi::kInt24Lsb, {0x12, 0x34, 0x86}, 3, {0x12, 0x34, 0x86}, -7982062.0f},
        ConversionCase{"Int24Positive", abi::kInt24Lsb, {0x01, 0x00, 0x00}, 3, {0x01, 0x00, 0x00}, 1.0f},
        ConversionCase{"Int24NegativeTo2", abi::kInt24Lsb, {0x12, 0x34, 0x86}, 2, {0x34, 0x86}, -31180.0f},
        ConversionCase{"Int24LargestTo2", abi::kInt24Lsb, {0xFF, 0xFF, 0x7F}, 2, {0xFF, 0x7F}, 32767.0f},
        ConversionCase{"Int24NegativeTo4", abi::kInt24Lsb, {0xFF, 0xFF, 0xFF}, 4, {0x00, 0xFF, 0xFF, 0xFF}, -256.0f},
        ConversionCase{"Int24PositiveTo4", abi::kInt24Lsb, {0x01, 0x00, 0x00}, 4, {0x00, 0x01, 0x00, 0x00}, 256.0f},
        // 16-bit driver samples: scaled to the 24-bit capture's full scale.
        ConversionCase{"Int16MinusOne", abi::kInt16Lsb, {0xFF, 0xFF}, 3, {0x00, 0xFF, 0xFF}, -256.0f},
        ConversionCase{"Int16Smallest", abi::kInt16Lsb, {0x00, 0x80}, 3, {0x00, 0x00, 0x80}, -8388608.0f},
        ConversionCase{"Int16Largest", abi::kInt16Lsb, {0xFF, 0x7F}, 3, {0x00, 0xFF, 0x7F}, 8388352.0f},
        ConversionCase{"Int16One", abi::kInt16Lsb, {0x01, 0x00}, 3, {0x00, 0x01, 0x00}, 256.0f},
        ConversionCase{"Int16ByteForByteTo2", abi::kInt16Lsb, {0x00, 0x80}, 2, {0x00, 0x80}, -32768.0f},
        ConversionCase{"Int16MinusOneTo2", abi::kInt16Lsb, {0xFF, 0xFF}, 2, {0xFF, 0xFF}, -1.0f},
        ConversionCase{"Int16SmallestTo4", abi::kInt16Lsb, {0x00, 0x80}, 4, {0x00, 0x00, 0x00, 0x80}, -2147483648.0f},
        ConversionCase{"Int16MinusOneTo4", abi::kInt16Lsb, {0xFF, 0xFF}, 4, {0x00, 0x00, 0xFF, 0xFF}, -65536.0f}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

// Each capture channel is converted by its own type: the second channel's 16-bit buffer is read
// in 2-byte steps, never past its end.
TEST_F(ManualPort, ChannelsOfDifferentTypesEachConvertByTheirOwn) {
    ManualSpec spec;
    // Left channel with 4 bytes a sample, right channel with 2, so the right buffer is half as
    // long: 32 bytes for 16 frames against 64.
    spec.inputTypes = {abi::kInt32Lsb, abi::kInt16Lsb};
    spec.preferredBufferSize = 16;
    Open(spec);
    TWaveData target(16, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    for (std::uint8_t i = 0; i < 16; ++i) {
        // The low byte 0xEE is dropped on the way to 3 bytes, which leaves i + 1.
        const std::uint8_t left[4] = {0xEE, static_cast<std::uint8_t>(i + 1), 0x00, 0x00};
        // As a 16-bit number this is -(i + 1): for i = 2 the bytes FD FF are -3. Widened to 24
        // bits it becomes -3 * 256 = -768, as expected below.
        const std::uint8_t right[2] = {static_cast<std::uint8_t>(0xFF - i), 0xFF};
        std::memcpy((*driver)->Buffer(0, 0) + 4 * i, left, sizeof left);
        std::memcpy((*driver)->Buffer(1, 0) + 2 * i, right, sizeof right);
    }
    (*driver)->Switch(0);
    ASSERT_EQ(target.GetPosition(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(target.GetSample(i, 0), static_cast<float>(i + 1));
        EXPECT_EQ(target.GetSample(i, 1), -256.0f * static_cast<float>(i + 1));
    }
}

// A capture channel whose type has no conversion (floats) is refused before the driver starts;
// channels the capture does not take do not matter.
TEST_F(ManualPort, CaptureChannelWithoutAConversionIsRefused) {
    // index is the device entry and channels the width of the capture. Together they decide which
    // of the types count: entry 1 with two channels takes the third and fourth type, and a mono
    // capture on entry 0 takes the first alone.
    struct Case {
        const char* name;
        std::vector<std::int32_t> types;
        int index;
        std::uint16_t channels;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"float second channel", {abi::kInt32Lsb, kFloat32Lsb}, 0, 2, false},
        {"float pair (3/4)", {abi::kInt32Lsb, abi::kInt32Lsb, kFloat32Lsb, kFloat32Lsb}, 1, 2, false},
        {"integer pair (1/2) beside floats", {abi::kInt32Lsb, abi::kInt32Lsb, kFloat32Lsb, kFloat32Lsb}, 0, 2, true},
        {"mono beside a float channel", {abi::kInt32Lsb, kFloat32Lsb}, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualSpec spec;
        spec.inputs = static_cast<std::int32_t>(c.types.size());
        spec.inputTypes = c.types;
        const TWaveFormat format(48000, c.channels, 3);
        Open(spec, format, c.index);
        TWaveData target(4096, format);
        // Opening and recording still succeed with a float channel; the refusal comes from Start.
        ASSERT_TRUE(input->Record(&target));
        EXPECT_EQ(input->Start(), c.starts);
        // The fresh driver of each round has seen no earlier start, so the exact count can be
        // checked.
        EXPECT_EQ((*driver)->starts, c.starts ? 1 : 0);
        // A refused start must leave no buffers behind in the driver either.
        EXPECT_EQ((*driver)->buffers.empty(), !c.starts);
        input->Stop();
        input->Close();
        input.reset();
        driver.reset();
        // The next round registers another driver under the same name, and the shared port has to
        // go so that the new channel types are read.
        ReleaseAsioPort();
    }
}

// 8-bit samples have no conversion: such a capture is refused before the driver starts.
TEST_F(ManualPort, OneByteCaptureIsRefused) {
    // Open and Record accept the format; as with a float channel, it is Start that says no, before
    // the driver has buffers.
    const TWaveFormat oneByte(48000, 2, 1);
    Open(ManualSpec{}, oneByte);
    TWaveData target(4096, oneByte);
    ASSERT_TRUE(input->Record(&target));
    EXPECT_FALSE(input->Start());
    EXPECT_EQ((*driver)->starts, 0);
    EXPECT_TRUE((*driver)->buffers.empty());
}

// The capture's own case, a stereo block of 3-byte samples, is converted a whole frame at a time:
// every frame of both channels lands in its place, and the block counts its frames as written.
TEST_F(ManualPort, EveryFrameOfAStereoBlockLandsInItsPlace) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::uint32_t container;
    };
    // Both containers get the same top three bytes, so one expected result serves for both.
    for (const Case& c : {Case{"32-bit", abi::kInt32Lsb, 4}, Case{"24-bit", abi::kInt24Lsb, 3}}) {
        SCOPED_TRACE(c.name);
        ManualSpec spec;
        spec.sampleType = c.type;
        spec.preferredBufferSize = 16;
        Open(spec);
        // Room for exactly two buffers, so the second switch must continue at frame 16 and not
        // write over the first.
        TWaveData target(32, kCapture);
        ASSERT_TRUE(input->Record(&target));
        ASSERT_TRUE(input->Start());
        std::vector<std::uint8_t> expected;
        for (std::uint8_t i = 0; i < 16; ++i) {
            // The top three bytes of each sample are kept: left i+1, 0x20+i, 0x80; right 0x40+i, i, 0x7F.
            const std::uint8_t left[4] = {0xEE, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(0x20 + i), 0x80};
            const std::uint8_t right[4] = {0xDD, static_cast<std::uint8_t>(0x40 + i), i, 0x7F};
            // 0 for the 4-byte container and 1 for the 3-byte one, which then starts behind the
            // low byte. The capture drops that byte from a 32-bit sample anyway.
            const std::size_t skip = 4 - c.container;
            std::memcpy((*driver)->Buffer(0, 0) + c.container * i, left + skip, c.container);
            std::memcpy((*driver)->Buffer(1, 0) + c.container * i, right + skip, c.container);
            // Left then right for each frame, 6 bytes in all, the low byte left out: the
            // interleaved order of the capture.
            expected.insert(expected.end(), left + 1, left + 4);
            expected.insert(expected.end(), right + 1, right + 4);
        }
        (*driver)->Switch(0);
        EXPECT_EQ(TargetBytes(target, 0, 16), expected);
        // The port's own block keeps count as well as the target, and both must advance by the
        // same 16 frames.
        EXPECT_EQ(port->Block()->GetPosition(), 16u);
        (*driver)->Switch(0);
        // The same half was delivered again unchanged, so the second part of the target repeats
        // the first.
        EXPECT_EQ(TargetBytes(target, 16, 16), expected);
        EXPECT_EQ(target.GetPosition(), 32u);
        EXPECT_EQ(port->Block()->GetPosition(), 32u);
        // Same order as in TearDown: the input lets go before the driver is taken away, and the
        // next round opens anew.
        input.reset();
        driver.reset();
    }
}

TEST_F(ManualPort, OneChannelFormatConvertsChannelZeroOnly) {
    ManualSpec spec;
    // With 4 frames of 4 bytes, the 16 sample bytes below fill one half of the buffer exactly.
    spec.preferredBufferSize = 4;
    const TWaveFormat mono(48000, 1, 3);
    Open(spec, mono);
    TWaveData target(8, mono);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    // The host asks for just the channels the format needs, so the driver's second input gets no
    // buffer.
    ASSERT_EQ((*driver)->channels, (std::vector<std::int32_t>{0}));
    // Each group of four has its number in the second byte. Dropping the first byte leaves 1, 2, 3
    // and 4 as 3-byte samples, packed without a gap for a second channel.
    const std::uint8_t samples[16] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0};
    std::memcpy((*driver)->Buffer(0, 0), samples, sizeof samples);
    (*driver)->Switch(0);
    EXPECT_EQ(TargetBytes(target, 0, 4),
              (std::vector<std::uint8_t>{1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}));
    EXPECT_EQ(target.GetPosition(), 4u);
}

TEST_F(ManualPort, PairEntryCapturesItsOwnChannels) {
    ManualSpec spec;
    // Four inputs and two outputs give two entries; the second has inputs but no outputs left,
    // which does not hinder a capture.
    spec.inputs = 4;
    spec.outputs = 2;
    driver = std::make_unique<LiveDriver<ManualDriver>>(kName, ManualDriver::Create(spec));
    TSoundInput second(1);
    ASSERT_TRUE(second.Open(kCapture));
    TWaveData target(512, kCapture);
    ASSERT_TRUE(second.Record(&target));
    ASSERT_TRUE(second.Start());
    // Entry 1 starts at channel 2, so the buffers asked for are those of channels 2 and 3, counted
    // from 0.
    EXPECT_EQ((*driver)->channels, (std::vector<std::int32_t>{2, 3}));
    second.Stop();
    second.Close();
}

// 192000 frames in buffers of 512 make exactly 375 switches. After 374 the position is 191488, and
// the next buffer brings it to the end.
TEST_F(ManualPort, FullTargetAfter375SwitchesAndNotOneFrameMore) {
    Open(ManualSpec{});
    TWaveData target(192000, kCapture);
    ASSERT_TRUE(input->Record(&target));
    ASSERT_TRUE(input->Start());
    for (int i = 0; i < 374; ++i) (*driver)->Switch(i % 2);
    EXPECT_EQ(target.GetPosition(), 374u * 512u);
    (*driver)->Switch(0);
    EXPECT_EQ(target.GetPosition(), 192000u);
    // Puts a pattern that is not zero into the half delivered next. If the full target still took
    // samples, the last frame would no longer read 0.
    std::memset((*driver)->Buffer(0, 1), 0x55, 512 * 4);
    (*driver)->Switch(1);
    (*driver)->Switch(0);
    EXPECT_EQ(target.GetPosition(), 192000u);
    EXPECT_EQ(target.GetSample(191999, 0), 0.0f);
}

// The driver delivers from within its start, so the port must count itself as recording before
// that call returns, or the first 512 frames would be lost.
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
    // Taken directly from the port so that the test can call late, as a driver may do when a last
    // buffer is already on its way.
    ASIOCallbacks* callbacks = AsioPortCallbacks();
    input->Stop();
    EXPECT_EQ((*driver)->disposals, 1);
    // Copied after Stop, so the comparison covers nothing but what the late calls do.
    const auto blockBefore = TargetBytes(*port->Block(), 0, 512);
    callbacks->bufferSwitch(0, ASIOTrue);
    // The second form of the callback, with no time record. The manual driver freed its buffers
    // when they were disposed of, so neither call may read them.
    callbacks->bufferSwitchTimeInfo(nullptr, 1, ASIOTrue);
    EXPECT_EQ(target.GetPosition(), 512u);
    EXPECT_EQ(TargetBytes(*port->Block(), 0, 512), blockBefore);
}

// A second Start answers true because the capture is already running, but must not load,
// initialise or start the driver again, which would interrupt it.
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
    // Read after Open and Record, so that just the initialisation done by Start is counted.
    // LiveDriver hands out the same object on a reload, which is why the counter carries on.
    const int inits = (*driver)->inits;
    ASSERT_TRUE(input->Start());
    // The driver starts with rate 0, so 48000 can only come from a setSampleRate that it accepted.
    EXPECT_EQ((*driver)->currentRate, 48000.0);
    EXPECT_EQ((*driver)->inits, inits + 1);
    EXPECT_EQ((*driver)->bufferFrames, 512);
    // The member starts out not null, so this shows that the host did pass a null handle.
    EXPECT_EQ((*driver)->lastSysHandle, nullptr);
}

// The same two calls are refused before Open and again after Close; a port that was ready once
// does not stay so.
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
    // Opening and recording do not compare the format with the inputs. The missing second channel
    // is found when Start asks for buffers.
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
    // Both rates are in the manual driver's default list and 96000 is not, and the sample width
    // plays no part.
    EXPECT_TRUE(port->IsFormatSupported(48000, 3));
    EXPECT_TRUE(port->IsFormatSupported(44100, 4)) << "other drivers: the rate alone";
    EXPECT_FALSE(port->IsFormatSupported(96000, 3));
    input.reset();
    driver.reset();
    // Without the shared port the next input enumerates anew and finds the driver under the
    // product's name.
    ReleaseAsioPort();
    // The spec accepts 44100 and 48000 alone, yet the table below expects 192000 to be supported
    // and 44100 not. For the product, the answer follows fixed rules on rate and width and not the
    // driver's rates.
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

// Needs no driver and no port, as the callback table can be asked directly. Under selector 1 the
// value is itself a selector, and the answer says whether the host knows it: 1 for 3, but 0 for 4.
// The other rows send a selector itself, and those outside the known range get 0.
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

// Container is the space a sample takes in the driver's buffer, significant the bytes of it that
// count. Type 18 shows the difference: 4 bytes stored, 3 kept, and so 3 in the capture.
TEST(SampleTypes, SizesAndCaptureBytes) {
    struct Case {
        ASIOSampleType type;
        std::uint32_t container, significant;
        int captureBytes;
    };
    for (const Case c : {Case{16, 2, 2, 2}, Case{17, 3, 3, 3}, Case{18, 4, 3, 3}, Case{19, 0, 0, 0},
                         Case{0, 0, 0, 0}}) {
        // Start at 9, a value no row expects, so a type without a conversion passes only if the
        // function really writes the zeros.
        std::uint32_t container = 9, significant = 9;
        SampleTypeSizes(c.type, &container, &significant);
        EXPECT_EQ(container, c.container);
        EXPECT_EQ(significant, c.significant);
        EXPECT_EQ(CaptureBytesPerSample(c.type), c.captureBytes);
    }
}

}  // namespace
}  // namespace soundtest
