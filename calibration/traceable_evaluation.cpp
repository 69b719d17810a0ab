/*
 * Adds traceability data to a finished measurement and derives decisions from it. AddTraceability
 * records the settings and summary, then gives each channel an uncertainty budget and a decision;
 * CalibrationDecision later reduces the channels' decisions to one, so it yields nothing until
 * they are filled in.
 */
#include "calibration/traceable_evaluation.h"

namespace calibration {
namespace {

// The offset check is passed over because Decide judges the offset anew, with its uncertainty.
bool OtherChecksPassed(const ChannelResult& channel) {
    for (const LimitCheck& check : channel.checks)
        if (check.name != "offset" && !check.pass) return false;
    return true;
}

}  // namespace

void AddTraceability(const TWaveData& recording, const OffsetStatistics& stats,
                     const TraceabilitySettings& settings, CalibrationResult* result) {
    Traceability trace;
    // Taken over before result->traceability is replaced below, or the kept recording's name and
    // hash would be lost.
    if (result->traceability) trace.keptRecording = result->traceability->keptRecording;
    trace.procedure = settings.procedure;
    trace.procedureVersion = settings.procedureVersion;
    trace.rule = settings.rule;
    trace.coverageFactor = settings.uncertainty.coverageFactor;
    trace.reference = settings.reference;
    trace.conditions = settings.conditions;
    trace.summary = SummarizeRecording(recording);
    result->traceability = trace;
    // Without a measurement the result still carries its traceability, but no budgets or
    // decisions.
    if (!result->measurement) return;
    const double limit = result->limits ? result->limits->maxOffset : OffsetLimits{}.maxOffset;
    const std::vector<OffsetUncertainty> budgets = EstimateOffsetUncertainty(recording, stats, settings.uncertainty);
    for (std::size_t c = 0; c < kOffsetChannels; ++c) {
        ChannelResult& channel = result->measurement->channels[c];
        channel.uncertainty = budgets[c];
        const Decision offset = Decide(settings.rule, channel.offset, budgets[c].expanded, limit);
        channel.decision = ChannelDecision(offset, OtherChecksPassed(channel));
    }
}

std::optional<Decision> CalibrationDecision(const CalibrationResult& result) {
    if (!result.measurement) return std::nullopt;
    bool allPass = true;
    for (const ChannelResult& channel : result.measurement->channels) {
        if (!channel.decision) return std::nullopt;
        // Channels are taken in order: a FAIL ends the search before later channels are looked at,
        // and so does a missing decision.
        if (*channel.decision == Decision::kFail) return Decision::kFail;
        allPass = allPass && *channel.decision == Decision::kPass;
    }
    return allPass ? Decision::kPass : Decision::kConditional;
}

}  // namespace calibration
