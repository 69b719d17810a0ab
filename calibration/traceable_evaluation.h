// The traceable part of a calibration's evaluation, added to a result whose measurement and limit
// checks are filled in: each channel's uncertainty budget and its decision under the procedure's
// rule, and the calibration's traceability (procedure, rule, k, reference, conditions, the
// recording's summary). The measured values themselves (mean, stored offset, checks) are left
// exactly as they are.
#pragma once

#include <optional>
#include <string>

#include "calibration/calibration_result.h"
#include "signal/wave_data.h"

namespace calibration {

struct TraceabilitySettings {
    std::string procedure;
    std::string procedureVersion;
    DecisionRule rule = DecisionRule::kSimple;
    UncertaintyParameters uncertainty;
    std::optional<Reference> reference;
    Conditions conditions;
};

// Fills in result->measurement's channels' uncertainty and decision and result->traceability
// (keeping a kept recording already named there). The offset's decision is taken against
// result->limits (none: the stored form's own limit); any other failed check is a FAIL.
void AddTraceability(const TWaveData& recording, const OffsetStatistics& stats,
                     const TraceabilitySettings& settings, CalibrationResult* result);

// The decision of the whole calibration: FAIL when a channel fails, PASS when both pass,
// otherwise conditional. Nothing when the channels carry no decision.
std::optional<Decision> CalibrationDecision(const CalibrationResult& result);

}  // namespace calibration
