// A calibration of the simulated Trevalon-200 as the certificate sees it: the simulated device's
// own signal (left -1199.6 with its noise, right 3400), evaluated, its uncertainty and summary
// computed, and the result filled in as a stored, guarded calibration against a reference.
#pragma once

#include <memory>

#include "calibration/calibration_result.h"
#include "calibration/offset_measurement.h"
#include "calibration/offset_uncertainty.h"
#include "calibration/recording_summary.h"
#include "sim/audio_signal.h"

namespace testsupport {

// Builds test input in two steps: a synthetic stereo recording, then a complete calibration result
// worked out from it. The caller owns the recording and passes it to the second function, which
// only reads it, so one recording can serve both the result and a test's own checks. Each sample
// is pulled frame by frame from one source per channel, both with the same seed and told apart by
// their last field, 0 or 1.
inline std::unique_ptr<TWaveData> SimulatedRecording() {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(192000, format);
    sim::AudioChannelSignal left = sim::kDefaultLeftSignal;
    left.thousandths = 400;
    sim::ChannelSignalSource sources[2] = {{left, {}, sim::kDefaultNoiseSeed, 0},
                                           {sim::kDefaultRightSignal, {}, sim::kDefaultNoiseSeed, 1}};
    for (std::uint32_t i = 0; i < 192000; ++i)
        for (int c = 0; c < 2; ++c) recording->SetSample(sources[c].Next(i), i, c);
    return recording;
}

inline calibration::CalibrationResult SimulatedCalibration(const TWaveData& recording) {
    calibration::CalibrationResult result;
    result.calibrationId = "3f2a9c1e-7b4d-4e8f-9a0b-1c2d3e4f5a6b";
    result.command = "save";
    result.unit = {"Trevalon-200", "TRV0042", "LABEL-7", "hid:1-2", "running", true};
    result.station = "LINE-3";
    // The escapes are the UTF-8 bytes of ë. A hex escape swallows every hex digit behind it, so
    // the space has to come before the A.
    result.operatorName = "Zo\xC3\xAB Adams";
    result.softwareVersion = "1.1.0";
    result.startTime = "2027-01-04T02:50:00.000Z";
    // The 5.25 seconds leave room for the recording: 192000 frames at 48000 per second last 4
    // seconds.
    result.endTime = "2027-01-04T02:50:05.250Z";
    result.limits = calibration::OffsetLimits{5000, 100.0};
    const calibration::OffsetStatistics stats = calibration::EvaluateRecording(recording);
    calibration::UncertaintyParameters parameters;
    parameters.termination = 0.2;
    const auto uncertainties = calibration::EstimateOffsetUncertainty(recording, stats, parameters);
    calibration::MeasurementResult measurement;
    measurement.rangeConfirmed = true;
    measurement.sampleRate = 48000;
    measurement.frames = stats.frames;
    for (std::size_t c = 0; c < 2; ++c) {
        calibration::ChannelResult& channel = measurement.channels[c];
        channel.mean = stats.channels[c].mean;
        // The offset is whole steps, the mean cut toward zero: a mean near -1199.6 gives -1199.
        channel.offset = stats.channels[c].offset;
        channel.standardDeviation = stats.channels[c].standardDeviation;
        channel.minimum = stats.channels[c].minimum;
        channel.maximum = stats.channels[c].maximum;
        // Set outright, not judged from the limits; the decision below is what follows from the
        // recording.
        channel.verdict = calibration::Verdict::kPass;
        channel.uncertainty = uncertainties[c];
        // The 5000 repeats the first of the limits set above, and the rule is named again in the
        // traceability below, so change them together.
        channel.decision = calibration::Decide(calibration::DecisionRule::kGuarded, channel.offset,
                                               uncertainties[c].expanded, 5000);
    }
    result.measurement = measurement;
    // Differs from the measured pair, so that the values before and after the store can be told
    // apart.
    result.asFound = calibration::OffsetPair{-1180, 3390};
    result.intended = calibration::OffsetPair{stats.channels[0].offset, stats.channels[1].offset};
    // Equal to the intended pair, as a store that was read back unchanged would leave it.
    result.asLeft = result.intended;
    result.written = {true, true};
    result.outcome = calibration::Outcome::kStored;
    calibration::Traceability trace;
    trace.procedure = "DC offset, Trevalon-200";
    trace.procedureVersion = "3.1";
    trace.rule = calibration::DecisionRule::kGuarded;
    trace.reference = calibration::Reference{"T-17", "50 ohm termination plug", "2027-06-30", {}};
    trace.conditions = {23.0, 45.0};
    trace.summary = calibration::SummarizeRecording(recording);
    result.traceability = trace;
    return result;
}

}  // namespace testsupport
