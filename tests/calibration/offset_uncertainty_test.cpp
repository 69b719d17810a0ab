// The uncertainty budget of the stored offset against recordings whose statistics are known and
// computed here independently: white noise (s / sqrt(N)), strongly correlated AR(1) noise (whose
// integrated autocorrelation time is (1 + phi) / (1 - phi)), a constant, and the truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "calibration/offset_measurement.h"
#include "calibration/offset_statistics.h"
#include "calibration/offset_uncertainty.h"

namespace {

// Builds two-channel recordings with known statistics, runs them through the evaluation and the
// uncertainty estimate, and compares the terms of the budget with values worked out here.
// AutoRegressive or a plain pattern supplies the samples, Recording packs them into a
// capture-format wave, and Estimate makes both calibration calls on it and returns the channels.
// The frame constants feed the expected values, so they must match the averaging window the
// library uses, or counts such as the 144000 samples stop agreeing.
constexpr std::uint32_t kFrames = 192000;
constexpr std::uint32_t kWindowStart = 24000;
constexpr std::uint32_t kWindowEnd = 168000;
// 168000 - 24000 = 144000 frames, the end being exclusive in the loops below. It is a double so
// that dividing by it is not integer division.
constexpr double kWindowFrames = kWindowEnd - kWindowStart;

// A capture-format recording of two channels given frame by frame.
std::unique_ptr<TWaveData> Recording(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right) {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(kFrames, format);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        recording->SetSample(left[i], i, 0);
        recording->SetSample(right[i], i, 1);
    }
    return recording;
}

// x[t] = phi * x[t-1] + e[t], e normal with sigma, started stationary; rounded to whole counts.
std::vector<std::int32_t> AutoRegressive(double base, double phi, double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> innovation(0.0, sigma);
    // Dividing by sqrt(1 - phi^2) gives the first value the spread the series settles to, so no
    // run-in has to be discarded: sigma 20 with phi 0.9 starts with a spread of 20 / sqrt(0.19),
    // about 45.9. phi must stay below 1 in magnitude; with phi 0 the series is white noise.
    double x = innovation(random) / std::sqrt(1.0 - phi * phi);
    std::vector<std::int32_t> samples(kFrames);
    for (std::int32_t& sample : samples) {
        x = phi * x + innovation(random);
        sample = static_cast<std::int32_t>(std::lround(base + x));
    }
    return samples;
}

// The window's sample standard deviation (N - 1), computed here on its own.
double WindowStandardDeviation(const std::vector<std::int32_t>& samples) {
    double sum = 0.0;
    for (std::uint32_t i = kWindowStart; i < kWindowEnd; ++i) sum += samples[i];
    const double mean = sum / kWindowFrames;
    double squares = 0.0;
    for (std::uint32_t i = kWindowStart; i < kWindowEnd; ++i) squares += (samples[i] - mean) * (samples[i] - mean);
    return std::sqrt(squares / (kWindowFrames - 1.0));
}

struct Budget {
    std::vector<calibration::OffsetUncertainty> channels;
    const calibration::OffsetUncertainty& left() const { return channels[0]; }
    const calibration::OffsetUncertainty& right() const { return channels[1]; }
};

// Left-out parameters mean a coverage factor of 2 and no termination term, as the test of the
// constant checks. Both calls get the same recording, since the estimate takes the evaluation's
// result along with the samples.
Budget Estimate(const std::vector<std::int32_t>& left, const std::vector<std::int32_t>& right,
                const calibration::UncertaintyParameters& parameters = {}) {
    auto recording = Recording(left, right);
    return {calibration::EstimateOffsetUncertainty(*recording, calibration::EvaluateRecording(*recording), parameters)};
}

// The standard deviation of an even spread over one count, about 0.289.
const double kResolution = 1.0 / std::sqrt(12.0);

TEST(OffsetUncertainty, WhiteNoiseGivesTheStandardErrorOfTheMean) {
    const std::vector<std::int32_t> left = AutoRegressive(-1200.0, 0.0, 23.0, 1);
    const std::vector<std::int32_t> right = AutoRegressive(3400.0, 0.0, 23.0, 2);
    const Budget budget = Estimate(left, right);
    for (int c = 0; c < 2; ++c) {
        const calibration::OffsetUncertainty& channel = budget.channels[c];
        // Taken from the rounded samples and not from the nominal 23, so rounding and the luck of
        // the draw are on both sides of the comparison.
        const double s = WindowStandardDeviation(c == 0 ? left : right);
        EXPECT_EQ(channel.samples, 144000u);
        EXPECT_NEAR(channel.sampleStandardDeviation, s, 1e-9);
        EXPECT_GE(channel.autocorrelationTime, 1.0);
        EXPECT_LT(channel.autocorrelationTime, 1.05);
        // An autocorrelation time under 1.05 raises the term by less than sqrt(1.05), about 2.5
        // percent, hence the 0.025.
        EXPECT_NEAR(channel.Term("mean"), s / std::sqrt(kWindowFrames), 0.025 * s / std::sqrt(kWindowFrames));
        EXPECT_NEAR(channel.Term("mean"), 0.06, 0.005);  // the simulated device's spread
        EXPECT_FALSE(channel.autocorrelationCutOff);
    }
}

TEST(OffsetUncertainty, CorrelatedNoiseCountsAsFewerSamples) {
    // AR(1) with phi 0.9: tau = 19, so the 144000 samples weigh as about 7580 independent ones.
    constexpr double kPhi = 0.9;
    constexpr double kSigma = 20.0;
    const double tau = (1.0 + kPhi) / (1.0 - kPhi);
    const double processDeviation = kSigma / std::sqrt(1.0 - kPhi * kPhi);
    const Budget budget = Estimate(AutoRegressive(-1200.0, kPhi, kSigma, 3), AutoRegressive(3400.0, kPhi, kSigma, 4));
    for (const calibration::OffsetUncertainty& channel : budget.channels) {
        EXPECT_NEAR(channel.autocorrelationTime, tau, 0.15 * tau);
        EXPECT_NEAR(channel.effectiveSamples, kWindowFrames / tau, 0.15 * kWindowFrames / tau);
        const double expected = processDeviation * std::sqrt(tau / kWindowFrames);
        EXPECT_NEAR(channel.Term("mean"), expected, 0.15 * expected);
        // The plain s / sqrt(N) would claim a quarter of that.
        EXPECT_GT(channel.Term("mean"), 3.0 * channel.sampleStandardDeviation / std::sqrt(kWindowFrames));
        EXPECT_FALSE(channel.autocorrelationCutOff);
    }
}

TEST(OffsetUncertainty, AConstantLeavesOnlyTheResolution) {
    const Budget budget = Estimate(std::vector<std::int32_t>(kFrames, 500), std::vector<std::int32_t>(kFrames, -7));
    for (const calibration::OffsetUncertainty& channel : budget.channels) {
        EXPECT_EQ(channel.Term("mean"), 0.0);
        // A flat channel has no variance to normalise an autocorrelation by, so the time has to
        // come out as exactly 1 and not as 0 / 0.
        EXPECT_EQ(channel.autocorrelationTime, 1.0);
        EXPECT_EQ(channel.effectiveSamples, kWindowFrames);
        EXPECT_EQ(channel.Term("truncation"), 0.0);
        EXPECT_DOUBLE_EQ(channel.Term("resolution"), kResolution);
        EXPECT_DOUBLE_EQ(channel.combined, kResolution);
        EXPECT_DOUBLE_EQ(channel.expanded, 2.0 * kResolution);
        EXPECT_EQ(channel.terms.size(), 3u);  // no termination given
    }
    EXPECT_EQ(budget.left().stored, 500);
    EXPECT_EQ(budget.right().stored, -7);
}

TEST(OffsetUncertainty, ADriftRunsTheSumToItsCutOff) {
    std::vector<std::int32_t> ramp(kFrames);
    // Integer division gives steps of ten equal frames, from 2400 to 16799 inside the window. So
    // steady a trend stays correlated over thousands of frames, and the sum does not die out
    // early.
    for (std::uint32_t i = 0; i < kFrames; ++i) ramp[i] = static_cast<std::int32_t>(i / 10);
    const Budget budget = Estimate(ramp, ramp);
    EXPECT_TRUE(budget.left().autocorrelationCutOff);
    EXPECT_GT(budget.left().autocorrelationTime, 1000.0);
}

// The truncated remainder enters at its own size; the procedure's termination and coverage
// factor complete the budget.
struct TruncationCase {
    const char* name;
    std::int32_t base;
    std::uint32_t oneMorePerThousand;
    std::int32_t stored;
    double truncation;
};
void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }
class TruncationTerm : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncationTerm, IsTheRemainderAndCombinesInQuadrature) {
    const TruncationCase& c = GetParam();
    std::vector<std::int32_t> samples(kFrames);
    // The first oneMorePerThousand frames of each thousand are one count higher, so the mean is
    // base + n / 1000: -1200 with 400 gives -1199.6. The window starts on a multiple of 1000 and
    // holds 144 whole periods, which makes that mean exact.
    for (std::uint32_t i = 0; i < kFrames; ++i) samples[i] = c.base + ((i % 1000) < c.oneMorePerThousand ? 1 : 0);
    calibration::UncertaintyParameters parameters;
    parameters.coverageFactor = 3.0;
    parameters.termination = 0.4;
    const Budget budget = Estimate(samples, samples, parameters);
    const calibration::OffsetUncertainty& channel = budget.left();
    EXPECT_EQ(channel.stored, c.stored);
    EXPECT_NEAR(channel.Term("truncation"), c.truncation, 1e-9);
    EXPECT_EQ(channel.Term("termination"), 0.4);
    const double mean = channel.Term("mean");
    // 0.16 is the termination's 0.4 squared. In the first case the fixed terms alone give
    // sqrt(0.083 + 0.36 + 0.16), about 0.78, so the expanded value is at least 2.33 and covers the
    // 0.6 cut off.
    const double combined = std::sqrt(mean * mean + kResolution * kResolution + c.truncation * c.truncation + 0.16);
    EXPECT_NEAR(channel.combined, combined, 1e-9);
    EXPECT_NEAR(channel.expanded, 3.0 * combined, 1e-9);
    EXPECT_EQ(channel.coverageFactor, 3.0);
    // The interval about the stored value holds the unrounded mean.
    EXPECT_LE(std::abs(channel.mean - channel.stored), channel.expanded);
}

// Storing drops the fraction towards zero, so -1199.6 becomes -1199 and -0.6 becomes 0. The names
// spell out sign and point because a test name takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Means, TruncationTerm,
    ::testing::Values(TruncationCase{"SimulatedLeftMinus1199Point6", -1200, 400, -1199, 0.6},
                      TruncationCase{"TwoPointNine", 2, 900, 2, 0.9},
                      TruncationCase{"MinusPointSixStoredAsZero", -1, 400, 0, 0.6},
                      TruncationCase{"Whole", 100, 0, 100, 0.0}),
    [](const ::testing::TestParamInfo<TruncationCase>& info) { return info.param.name; });

}  // namespace
