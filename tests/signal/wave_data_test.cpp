/*
 * Exercises a buffer of fixed capacity that holds interleaved sample frames and a write position
 * counted in frames. Samples go in one at a time or as raw blocks, and the tests compare both the
 * stored bytes and the values read back, for sample widths of one to four bytes. Writes to channel
 * 0, appended blocks and explicit moves change the position, which the recorded time is derived
 * from. Other tests cover the unit conversions and the sizes for which the buffer holds no storage
 * and refuses writes.
 */
#include "signal/wave_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

const TWaveFormat kCapture(48000, 2, 3);

// Copies whole frames out as raw bytes. With six-byte frames, frame 1 and count 1 give bytes 6 to
// 11. There is no bounds check, so the range must lie inside the capacity and the buffer must have
// storage.
std::vector<std::uint8_t> Bytes(const TWaveData& w, std::uint32_t frame, std::uint32_t count) {
    const std::uint32_t at = w.FramesToBytes(frame);
    return {w.GetData() + at, w.GetData() + at + w.FramesToBytes(count)};
}

TEST(WaveData, CaptureBufferIsFourSecondsOfSixByteFrames) {
    TWaveData w(192000, kCapture);
    ASSERT_NE(w.GetData(), nullptr);
    EXPECT_EQ(w.GetLength(), 192000u);
    EXPECT_EQ(w.FramesToBytes(1), 6u);
    EXPECT_EQ(w.FramesToBytes(192000), 1152000u);
    EXPECT_EQ(w.GetPosition(), 0u);
    // The memory starts zero-filled.
    EXPECT_EQ(Bytes(w, 191999, 1), std::vector<std::uint8_t>(6, 0));
}

TEST(WaveData, ThreeByteSamplesAreStoredPackedLittleEndian) {
    TWaveData w(4, kCapture);
    ASSERT_TRUE(w.SetSample(-1, 0, 0));
    ASSERT_TRUE(w.SetSample(8388607, 0, 1));
    EXPECT_EQ(Bytes(w, 0, 1), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_FLOAT_EQ(w.GetSample(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(w.GetSample(0, 1), 8388607.0f);
    // This is one below the minValue of -8388607 that the format reports, yet it is accepted. As
    // 0x800000 it is stored as 00 00 80, so the byte at index 2 carries the sign.
    ASSERT_TRUE(w.SetSample(-8388608, 1, 0));
    EXPECT_EQ(Bytes(w, 1, 1)[2], 0x80);
    EXPECT_FLOAT_EQ(w.GetSample(1, 0), -8388608.0f);
}

TEST(WaveData, WritingChannelZeroAdvancesThePositionWhateverTheIndex) {
    TWaveData w(8, kCapture);
    for (std::uint32_t i = 0; i < 3; ++i) {
        w.SetSample(1, i, 0);
        w.SetSample(2, i, 1);
    }
    EXPECT_EQ(w.GetPosition(), 3u);
    // The write lands in frame 7 but moves the position from 3 to 4, not to 8: the position counts
    // writes to channel 0, not the highest frame written. The refused write to frame 8 below does
    // not count.
    w.SetSample(5, 7, 0);
    EXPECT_EQ(w.GetPosition(), 4u);
    EXPECT_FALSE(w.SetSample(5, 8, 0));
    EXPECT_EQ(w.GetPosition(), 4u);
}

TEST(WaveData, MissingSamplesReadAsTheFormatsSilence) {
    struct Case {
        std::uint16_t bytes;
        float silence;
    };
    for (const Case c : {Case{1, 127.0f}, Case{2, 0.0f}, Case{3, 0.0f}, Case{4, 0.0f}}) {
        SCOPED_TRACE(c.bytes);
        TWaveData w(2, TWaveFormat(48000, 2, c.bytes));
        EXPECT_EQ(w.GetSample(2, 0), c.silence);
        // The largest index there is: adding one to it, or multiplying it by the frame size, wraps
        // in 32 bits and could look like a frame inside the buffer.
        EXPECT_EQ(w.GetSample(0xFFFFFFFFu, 1), c.silence);
    }
}

TEST(WaveData, OneChannelBufferReadsAndWritesChannelOneAsChannelZero) {
    TWaveData w(2, TWaveFormat(48000, 1, 2));
    ASSERT_TRUE(w.SetSample(-300, 1, 1));
    EXPECT_FLOAT_EQ(w.GetSample(1, 0), -300.0f);
    EXPECT_FLOAT_EQ(w.GetSample(1, 1), -300.0f);
    // The write went to channel 0, so it counted as a frame.
    EXPECT_EQ(w.GetPosition(), 1u);
}

TEST(WaveData, EightBitSamplesRangeAndReadUncentred) {
    TWaveData w(2, TWaveFormat(48000, 1, 1));
    EXPECT_FALSE(w.SetSample(256, 0, 0));
    EXPECT_FALSE(w.SetSample(-256, 0, 0));
    // The limit is on the magnitude, so -255 passes where -256 does not. What is stored is the low
    // byte of 0xFFFFFF01, which is 0x01.
    ASSERT_TRUE(w.SetSample(-255, 0, 0));
    EXPECT_EQ(w.GetData()[0], 0x01);
    ASSERT_TRUE(w.SetSample(200, 1, 0));
    EXPECT_FLOAT_EQ(w.GetSample(1, 0), 200.0f);
}

TEST(WaveData, SixteenAndThirtyTwoBitSamplesAreSigned) {
    TWaveData w16(1, TWaveFormat(48000, 2, 2));
    // Channel 1 of a 16-bit stereo frame sits at bytes 2 and 3, and -2 is 0xFFFE, stored low byte
    // first. Channel 0 keeps its zero fill.
    w16.SetSample(-2, 0, 1);
    EXPECT_EQ(Bytes(w16, 0, 1), (std::vector<std::uint8_t>{0, 0, 0xFE, 0xFF}));
    EXPECT_FLOAT_EQ(w16.GetSample(0, 1), -2.0f);
    TWaveData w32(1, TWaveFormat(48000, 1, 4));
    w32.SetSample(-1073741824, 0, 0);
    EXPECT_FLOAT_EQ(w32.GetSample(0, 0), -1073741824.0f);
}

TEST(WaveData, AppendCopiesWholeFramesUpToTheEnd) {
    TWaveData w(2, kCapture);
    std::array<std::uint8_t, 10> block{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(w.AppendBytes(block.data(), 10));  // one frame, the partial one dropped
    EXPECT_EQ(w.GetPosition(), 1u);
    EXPECT_EQ(Bytes(w, 0, 2), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));

    // This block lands at frame 1, directly after the first: the four bytes dropped above are not
    // held back to be joined with the next block.
    std::array<std::uint8_t, 12> two{};
    two.fill(0xAB);
    ASSERT_TRUE(w.AppendBytes(two.data(), 12));  // room for one of the two frames
    EXPECT_EQ(w.GetPosition(), 2u);
    EXPECT_EQ(Bytes(w, 1, 1), std::vector<std::uint8_t>(6, 0xAB));

    EXPECT_TRUE(w.AppendBytes(two.data(), 12));  // full: accepted, nothing copied
    EXPECT_EQ(w.GetPosition(), w.GetLength());
    // The buffer is full here, and a full buffer accepts a valid block, so a null pointer is
    // refused even when there would be nothing to copy.
    EXPECT_FALSE(w.AppendBytes(nullptr, 12));
}

TEST(WaveData, AppendAfterThePositionRanPastTheEndCopiesNothing) {
    // Filling channel by channel can leave the position beyond the capacity; an append must not
    // take the negative room for a huge one.
    TWaveData w(1, kCapture);
    // The position may be set past the capacity. In unsigned arithmetic the room left, 1 - 5,
    // would come out as 4294967292 frames.
    w.SetPosition(5);
    std::array<std::uint8_t, 6> frame{};
    frame.fill(0x11);
    EXPECT_TRUE(w.AppendBytes(frame.data(), 6));
    EXPECT_EQ(w.GetPosition(), 1u);  // limited to the capacity
    EXPECT_EQ(Bytes(w, 0, 1), std::vector<std::uint8_t>(6, 0));
}

TEST(WaveData, ZeroFramesMeansNoStorage) {
    TWaveData w(0, kCapture);
    EXPECT_EQ(w.GetData(), nullptr);
    EXPECT_EQ(w.GetLength(), 0u);
    EXPECT_EQ(w.GetRecordedSeconds(), 0.0f);
    std::uint8_t frame[6] = {};
    EXPECT_FALSE(w.AppendBytes(frame, 6));
    EXPECT_FALSE(w.SetSample(1, 0, 0));
    EXPECT_EQ(w.GetSample(0, 0), 0.0f);
}

TEST(WaveData, TimeConversions) {
    TWaveData w(192000, kCapture);
    EXPECT_EQ(w.SecondsToIndex(0.5f), 24000u);
    EXPECT_EQ(w.SecondsToIndex(3.5f), 168000u);
    EXPECT_DOUBLE_EQ(w.FramesToSeconds(96000), 2.0);
    // Six bytes make a frame, so 13 bytes hold two frames and the odd byte is dropped.
    EXPECT_EQ(w.BytesToFrames(13), 2u);
    EXPECT_EQ(w.AdvancePosition(96000), 96000u);
    EXPECT_FLOAT_EQ(w.GetRecordedSeconds(), 2.0f);
    // 96000 + 200000 would be 296000; the position stops at the capacity, and the call returns the
    // position reached, not the distance moved.
    EXPECT_EQ(w.AdvancePosition(200000), 192000u);

    TWaveFormat noRate(48000, 2, 3);
    noRate.sampleRate = 0;  // the buffer copies a format without normalising it
    TWaveData silent(1, noRate);
    EXPECT_DOUBLE_EQ(silent.FramesToSeconds(96000), 0.0);
}

TEST(WaveData, ConversionsOfAnUnnormalisedFormatAvoidDivisionByZero) {
    TWaveFormat broken(48000, 2, 3);
    // Set after construction, because the constructor would replace a channel count of 0 with 1.
    // The frame size becomes 0 bytes, which BytesToFrames would otherwise divide by.
    broken.channels = 0;
    TWaveData w(0, broken);
    EXPECT_EQ(w.BytesToFrames(600), 0u);
    EXPECT_EQ(w.FramesToBytes(10), 0u);
}

}  // namespace

namespace {

TEST(WaveData, SizesThatDoNotFitItsWordsGetNoStorage) {
    struct Case {
        const char* name;
        std::uint32_t frames;
        std::uint16_t bytesPerSample;
    };
    // 0x40000001 frames of 4 bytes would wrap to a 4-byte block; 5 bytes overrun a sample's word.
    for (const Case& c : {Case{"byte count wraps", 0x40000001u, 2}, Case{"5-byte samples", 8, 5}}) {
        SCOPED_TRACE(c.name);
        // The 5-byte case asks for 8 frames of 10 bytes, a small total, so its refusal comes from
        // the sample width and not from the overall size.
        TWaveFormat format(48000, 2, 2);
        format.bytesPerSample = c.bytesPerSample;  // the buffer copies a format without normalising it
        TWaveData w(c.frames, format);
        EXPECT_EQ(w.GetData(), nullptr);
        EXPECT_EQ(w.GetLength(), 0u);
        EXPECT_FALSE(w.SetSample(1, 0, 0));
        EXPECT_EQ(w.GetSample(0, 0), 0.0f);
    }
}

TEST(WaveData, SecondsToIndexRoundsInSinglePrecisionOnEveryBuild) {
    // 3.8 is not exact in binary: single precision gives 182400 at 48000 Hz, x87 arithmetic 182399.
    TWaveData w(1, TWaveFormat(48000, 2, 3));
    // Volatile keeps the compiler from working out the result in advance, so the run-time
    // arithmetic is what gets tested. 3.8f lies slightly below 3.8 and the exact product is about
    // 182399.998; floats near there are 1/64 apart, so single precision rounds it up to 182400
    // before it is cut to an integer.
    volatile float seconds = 3.8f;
    EXPECT_EQ(w.SecondsToIndex(seconds), 182400u);
    EXPECT_EQ(w.SecondsToIndex(0.1f), 4800u);
}

}  // namespace
