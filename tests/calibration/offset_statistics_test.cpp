// The evaluation of one recording, against recordings whose answers are known: the window, the
// truncation toward zero, the spread and the full-scale flag.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>

#include "calibration/offset_measurement.h"
#include "calibration/offset_statistics.h"

namespace {

constexpr std::uint32_t kFrames = 192000;
constexpr std::uint32_t kWindowStart = 24000;
constexpr std::uint32_t kWindowEnd = 168000;

// A capture-format recording whose every frame is sample(frame, channel).
std::unique_ptr<TWaveData> Recording(const std::function<std::int32_t(std::uint32_t, int)>& sample) {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(kFrames, format);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c) recording->SetSample(sample(i, c), i, c);
    return recording;
}

TEST(OffsetStatistics, OnlyTheWindowCountsForEveryFigure) {
    // Inside the window the left input alternates 98 / 102 and the right is -3 with one -7 and
    // one 1; outside it both carry a wild value that would show in every figure.
    auto recording = Recording([](std::uint32_t i, int c) {
        if (i < kWindowStart || i >= kWindowEnd) return 1000000;
        if (c == 0) return i % 2 == 0 ? 98 : 102;
        if (i == kWindowStart) return -7;
        if (i == kWindowEnd - 1) return 1;
        return -3;
    });
    const calibration::OffsetStatistics stats = calibration::EvaluateRecording(*recording);
    EXPECT_EQ(stats.frames, 144000u);
    EXPECT_EQ(stats.left().offset, 100);
    EXPECT_DOUBLE_EQ(stats.left().mean, 100.0);
    EXPECT_DOUBLE_EQ(stats.left().standardDeviation, 2.0);
    EXPECT_EQ(stats.left().minimum, 98);
    EXPECT_EQ(stats.left().maximum, 102);
    EXPECT_EQ(stats.right().offset, -3);
    EXPECT_NEAR(stats.right().standardDeviation, std::sqrt(32.0 / 144000.0), 1e-12);
    EXPECT_EQ(stats.right().minimum, -7);
    EXPECT_EQ(stats.right().maximum, 1);
    EXPECT_FALSE(stats.left().reachedFullScale);
    EXPECT_FALSE(stats.right().reachedFullScale);
}

// Means that are not whole: truncated toward zero, as the dialog always showed them. A fraction
// f of the window carries one step more than the base.
struct TruncationCase {
    const char* name;
    std::int32_t base;
    std::uint32_t oneMorePerThousand;
    std::int32_t offset;
};
void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

class Truncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(Truncation, TowardZero) {
    const TruncationCase& c = GetParam();
    auto recording = Recording([&](std::uint32_t i, int) {
        return c.base + ((i % 1000) < c.oneMorePerThousand ? 1 : 0);
    });
    const calibration::OffsetStatistics stats = calibration::EvaluateRecording(*recording);
    EXPECT_EQ(stats.left().offset, c.offset);
    EXPECT_EQ(stats.right().offset, c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Means, Truncation,
    ::testing::Values(TruncationCase{"MinusPointSixIsZero", -1, 400, 0},
                      TruncationCase{"TwoPointNineIsTwo", 2, 900, 2},
                      TruncationCase{"MinusTwelvePointSevenIsMinusTwelve", -13, 300, -12},
                      TruncationCase{"Whole", -1200, 0, -1200}),
    [](const auto& info) { return std::string(info.param.name); });

// Full scale is the format's largest and smallest value (and the one below it, which a 24-bit
// driver can deliver); anything short of them is not.
struct FullScaleCase {
    const char* name;
    std::int32_t peak;
    bool reached;
};
void PrintTo(const FullScaleCase& c, std::ostream* os) { *os << c.name; }

class FullScale : public ::testing::TestWithParam<FullScaleCase> {};

TEST_P(FullScale, FlagsOnlyTheChannelThatReachedIt) {
    auto recording = Recording([&](std::uint32_t i, int c) {
        return c == 0 && i == kWindowStart + 5 ? GetParam().peak : 0;
    });
    const calibration::OffsetStatistics stats = calibration::EvaluateRecording(*recording);
    EXPECT_EQ(stats.left().reachedFullScale, GetParam().reached);
    EXPECT_FALSE(stats.right().reachedFullScale);
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, FullScale,
    ::testing::Values(FullScaleCase{"Largest", 8388607, true},
                      FullScaleCase{"Smallest", -8388607, true},
                      FullScaleCase{"BelowSmallest", -8388608, true},
                      FullScaleCase{"OneShortOfLargest", 8388606, false},
                      FullScaleCase{"OneShortOfSmallest", -8388606, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A full scale sample outside the window is not the window's.
TEST(OffsetStatistics, AFullScaleSampleOutsideTheWindowIsNotFlagged) {
    auto recording = Recording([](std::uint32_t i, int) { return i == kWindowEnd ? 8388607 : 0; });
    EXPECT_FALSE(calibration::EvaluateRecording(*recording).left().reachedFullScale);
}

}  // namespace
