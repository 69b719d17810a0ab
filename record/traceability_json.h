// A calibration's traceability as JSON: the procedure, rule and k, the reference and conditions,
// the kept recording, each channel's uncertainty budget and decision, and the recording's summary.
// The JSON outputs carry it under "traceability"; the record keeps it in one column. Read back,
// it gives the same values.
#pragma once

#include "calibration/calibration_result.h"
#include "record/result_json.h"

namespace record {

// null for a result without traceability.
Json TraceabilityJson(const calibration::CalibrationResult& result);
// Sets result->traceability and each measured channel's uncertainty and decision from the JSON
// (nothing for null or a value that is not an object).
void ReadTraceability(const Json& json, calibration::CalibrationResult* result);

}  // namespace record
