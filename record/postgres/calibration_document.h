// A calibration result as the document the shared record keeps: one JSON object whose keys are the
// server's columns (record/postgres/schema.sql), per-channel values as two-element arrays (left,
// right), times in UTC with milliseconds. A station forwards it; a reader gets it back, field by field
// the same value.
#pragma once

#include <optional>
#include <string>

#include "calibration/calibration_result.h"

namespace record::postgres {

std::string DocumentOf(const calibration::CalibrationResult& result);
// The result a document holds; nothing (and why in error) for one that is not such a document.
std::optional<calibration::CalibrationResult> ResultOfDocument(const std::string& document, std::string* error);

// The outcome's name on the server: "measured", "stored", "failed", "interrupted", "in_progress".
const char* ServerOutcomeName(calibration::Outcome outcome);

}  // namespace record::postgres
