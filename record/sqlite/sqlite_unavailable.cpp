// The record in a build without SQLite: every open fails and says why.
#include "record/sqlite/sqlite_record.h"

namespace record {

namespace {
// The one reason given by both opens and by the members that return a KeepResult or ReadResult.
constexpr const char* kUnavailable = "this build of trevalon-cal has no SQLite";
}

// Writes through error without testing it, so the caller must pass a valid pointer.
std::unique_ptr<SqliteRecord> SqliteRecord::Open(const std::string&, std::string* error, int) {
    *error = kUnavailable;
    return nullptr;
}
std::unique_ptr<SqliteRecord> SqliteRecord::OpenForReading(const std::string&, std::string* error) {
    *error = kUnavailable;
    return nullptr;
}
// Has no handle to close: both opens return null and the constructor is private, so they never
// hand out an object.
SqliteRecord::~SqliteRecord() = default;
KeepResult SqliteRecord::Keep(calibration::CalibrationResult*) { return {KeepStatus::kFailed, kUnavailable}; }
ReadResult SqliteRecord::LastOfUnit(const std::string&, std::optional<calibration::CalibrationResult>*) {
    return {false, kUnavailable};
}
ReadResult SqliteRecord::Rows(const RowFilter&, const std::function<bool(const calibration::CalibrationResult&)>&) {
    return {false, kUnavailable};
}
// An int has no room for a reason, so -1 stands apart from kSchemaVersion.
int SqliteRecord::SchemaVersion() { return -1; }
ReadResult SqliteRecord::Waiting(std::int64_t, const std::function<bool(const calibration::CalibrationResult&)>&) {
    return {false, kUnavailable};
}
ReadResult SqliteRecord::CountWaiting(std::int64_t*) { return {false, kUnavailable}; }
KeepResult SqliteRecord::MarkForwarded(const std::vector<const calibration::CalibrationResult*>&, const std::string&) {
    return {KeepStatus::kFailed, kUnavailable};
}
ReadResult SqliteRecord::LastForward(std::string*) { return {false, kUnavailable}; }
// Needs no SQLite, only joined strings: path "cal.db" and id "42" give "cal.db.pending-42.json".
std::string SqliteRecord::PendingPath(const std::string& path, const std::string& calibrationId) {
    return path + ".pending-" + calibrationId + ".json";
}

}  // namespace record
