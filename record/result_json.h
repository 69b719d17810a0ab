// The calibration result as one JSON object: the form every JSON output gives a calibration (a
// command's result, each row of the history) and the form a completion waiting beside the record
// is kept in. Read back, it gives the same result.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "calibration/calibration_result.h"

namespace record {

using Json = nlohmann::ordered_json;

// The version of the JSON forms this program writes: every object carries it.
constexpr int kJsonSchemaVersion = 1;

Json OffsetPairJson(const std::optional<calibration::OffsetPair>& pair);
Json LimitsJson(const calibration::OffsetLimits& limits);
// Each channel's checks: {"left": {"offset": {"value", "limit", "pass"}, ...}, "right": ...}.
Json ChecksJson(const calibration::MeasurementResult& measurement);
Json MeasurementJson(const calibration::MeasurementResult& measurement);
Json UnitJson(const calibration::UnitIdentity& unit);
// The whole result, with the outcome as shown (a row left in progress is "interrupted").
Json ResultJson(const calibration::CalibrationResult& result);

// The result a ResultJson object describes (with the outcome it names); nothing for an object
// that is not one.
std::optional<calibration::CalibrationResult> ResultFromJson(const Json& json);

}  // namespace record
