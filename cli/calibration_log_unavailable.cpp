// The record in a build without SQLite: every open fails and says why.
#include "cli/calibration_log.h"

namespace cal {

namespace {
// Each function below that takes an error pointer writes this text there, with no null check, so
// callers must pass a string.
constexpr const char* kUnavailable = "this build of trevalon-cal has no SQLite";
}

// Returning null here means no log object comes from this build; the member definitions further
// down let callers of the same header link.
std::unique_ptr<CalibrationLog> CalibrationLog::Open(const std::string&, std::string* error) {
    *error = kUnavailable;
    return nullptr;
}
std::unique_ptr<CalibrationLog> CalibrationLog::OpenForReading(const std::string&, std::string* error) {
    *error = kUnavailable;
    return nullptr;
}
CalibrationLog::~CalibrationLog() = default;
bool CalibrationLog::Insert(CalibrationRow*, std::string* error) {
    *error = kUnavailable;
    return false;
}
bool CalibrationLog::Update(const CalibrationRow&, std::string* error) {
    *error = kUnavailable;
    return false;
}
bool CalibrationLog::Rows(const RowFilter&, std::vector<CalibrationRow>*, std::string* error) {
    *error = kUnavailable;
    return false;
}
// No schema version is ever negative, so -1 cannot pass for one.
int CalibrationLog::SchemaVersion() { return -1; }

}  // namespace cal
