/*
 * Checks how a sample format replaces unusable settings, derives bit depth and value range from
 * the bytes per sample, and converts samples to and from their raw 32-bit word. The table covers
 * construction; the two later tests show that just the 3-byte width changes a sample's bits.
 */
#include "signal/wave_format.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels, bytes;
    std::uint32_t wantRate;
    std::uint16_t wantChannels, wantBytes, wantBits;
    std::int32_t wantMax, wantMin, wantZero;
};

// Settings are corrected one by one: the second row keeps its rate of 44100 while 5 channels
// become 1 and 9 bytes become 2. The signed ranges are symmetric, so the 16-bit minimum is -32767,
// not -32768.
const FormatCase kFormats[] = {
    {"all zero normalises", 0, 0, 0, 48000, 1, 2, 16, 32767, -32767, 0},
    {"out of range normalises", 44100, 5, 9, 44100, 1, 2, 16, 32767, -32767, 0},
    {"8-bit silence is 127", 8000, 1, 1, 8000, 1, 1, 8, 255, 0, 127},
    {"capture format is symmetric", 48000, 2, 3, 48000, 2, 3, 24, 8388607, -8388607, 0},
    {"32-bit range is 2^30", 96000, 2, 4, 96000, 2, 4, 32, 1073741824, -1073741824, 0},
};

TEST(WaveFormat, SetNormalisesAndDerivesTheRange) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        const TWaveFormat f(c.rate, c.channels, c.bytes);
        EXPECT_EQ(f.sampleRate, c.wantRate);
        EXPECT_EQ(f.channels, c.wantChannels);
        EXPECT_EQ(f.bytesPerSample, c.wantBytes);
        EXPECT_EQ(f.bitsPerSample, c.wantBits);
        EXPECT_EQ(f.maxValue, c.wantMax);
        EXPECT_EQ(f.minValue, c.wantMin);
        EXPECT_EQ(f.zeroValue, c.wantZero);
    }
}

TEST(WaveFormat, Packs24BitSamplesAroundBit23) {
    const TWaveFormat f(48000, 2, 3);
    // Bit 23 is the sign, so values from 0x800000 up stand for the value minus 0x1000000: 0xFFFFFF
    // gives -1. Packing keeps the low 24 bits.
    EXPECT_EQ(f.UnpackSample(0x800000u), -8388608);
    EXPECT_EQ(f.PackSample(-8388608), 0x800000u);
    EXPECT_EQ(f.UnpackSample(0xFFFFFFu), -1);
    EXPECT_EQ(f.PackSample(-1), 0xFFFFFFu);
    EXPECT_EQ(f.UnpackSample(0x7FFFFFu), 8388607);
    EXPECT_EQ(f.PackSample(8388607), 0x7FFFFFu);
}

TEST(WaveFormat, OtherWidthsPassUnchanged) {
    const TWaveFormat f16(48000, 2, 2);
    // In a 2-byte format bit 23 is no sign, so the word stays positive, and packing -1 below
    // leaves all 32 bits set.
    EXPECT_EQ(f16.UnpackSample(0x800000u), 0x800000);
    EXPECT_EQ(f16.PackSample(-1), 0xFFFFFFFFu);
    const TWaveFormat f32(48000, 2, 4);
    EXPECT_EQ(f32.UnpackSample(0xFFFFFFFFu), -1);
}

}  // namespace
