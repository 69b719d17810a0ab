// The traceable evaluation added to a judged result: a value inside the limit by less than U is
// conditional under the guarded rule and passes under the simple one; a failed check fails under
// either; the measured values stay as they were.
#include <gtest/gtest.h>

#include <memory>

#include "calibration/offset_measurement.h"
#include "calibration/traceable_evaluation.h"

namespace {

// Left 4999.8 (stored 4999, 0.8 truncated: U about 1.7), right -20 flat.
std::unique_ptr<TWaveData> NearTheLimit() {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(192000, format);
    for (std::uint32_t i = 0; i < 192000; ++i) {
        recording->SetSample((i % 10) < 8 ? 5000 : 4999, i, 0);
        recording->SetSample(-20, i, 1);
    }
    return recording;
}

calibration::CalibrationResult Judged(const calibration::OffsetStatistics& stats, const calibration::OffsetLimits& limits) {
    calibration::CalibrationResult result;
    result.limits = limits;
    calibration::MeasurementResult measurement;
    for (std::size_t c = 0; c < 2; ++c) {
        calibration::ChannelResult& channel = measurement.channels[c];
        channel.mean = stats.channels[c].mean;
        channel.offset = stats.channels[c].offset;
        channel.checks = calibration::Judge(stats.channels[c], true, limits).checks;
    }
    result.measurement = measurement;
    return result;
}

TEST(TraceableEvaluation, GuardedMakesANearValueConditionalSimplePassesIt) {
    const auto recording = NearTheLimit();
    const calibration::OffsetStatistics stats = calibration::EvaluateRecording(*recording);
    ASSERT_EQ(stats.left().offset, 4999);
    calibration::TraceabilitySettings settings;
    settings.procedure = "DC offset";
    settings.reference = calibration::Reference{"T-17", "", "2027-06-30", {}};
    settings.rule = calibration::DecisionRule::kGuarded;

    calibration::CalibrationResult guarded = Judged(stats, {5000, 100.0});
    calibration::AddTraceability(*recording, stats, settings, &guarded);
    const calibration::ChannelResult& left = guarded.measurement->channels[0];
    ASSERT_TRUE(left.uncertainty);
    EXPECT_NEAR(left.uncertainty->Term("truncation"), 0.8, 1e-9);
    EXPECT_GT(left.uncertainty->expanded, 1.0);
    EXPECT_EQ(left.decision, calibration::Decision::kConditional);
    EXPECT_EQ(guarded.measurement->channels[1].decision, calibration::Decision::kPass);
    EXPECT_EQ(calibration::CalibrationDecision(guarded), calibration::Decision::kConditional);
    EXPECT_EQ(left.offset, 4999);  // the measured values as they were
    EXPECT_EQ(left.mean, stats.left().mean);
    ASSERT_TRUE(guarded.traceability);
    EXPECT_EQ(guarded.traceability->rule, calibration::DecisionRule::kGuarded);
    EXPECT_EQ(guarded.traceability->reference->id, "T-17");
    ASSERT_TRUE(guarded.traceability->summary);
    EXPECT_EQ(guarded.traceability->summary->channels.size(), 2u);

    settings.rule = calibration::DecisionRule::kSimple;
    calibration::CalibrationResult simple = Judged(stats, {5000, 100.0});
    calibration::AddTraceability(*recording, stats, settings, &simple);
    EXPECT_EQ(calibration::CalibrationDecision(simple), calibration::Decision::kPass);

    // A standard deviation over its limit fails the channel whatever its offset.
    settings.rule = calibration::DecisionRule::kGuarded;
    calibration::CalibrationResult noisy = Judged(stats, {5000, 0.1});
    calibration::AddTraceability(*recording, stats, settings, &noisy);
    EXPECT_EQ(noisy.measurement->channels[0].decision, calibration::Decision::kFail);
    EXPECT_EQ(calibration::CalibrationDecision(noisy), calibration::Decision::kFail);
}

}  // namespace
