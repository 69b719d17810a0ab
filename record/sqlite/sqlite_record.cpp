#include "record/sqlite/sqlite_record.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "record/json_value.h"
#include "record/result_json.h"
#include "record/traceability_json.h"

namespace record {
namespace {

using calibration::CalibrationResult;
using calibration::kOffsetChannels;

// The schema's steps: step i brings a file of version i to version i + 1. A file is never
// changed in place by anything else; a new version adds a step, and a step keeps every row.
const char* const kMigrationSteps[] = {
    // 0 -> 1: the calibration table.
    "CREATE TABLE calibrations ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " software_version TEXT NOT NULL,"
    " command TEXT NOT NULL,"
    " product_name TEXT NOT NULL,"
    " device_identity TEXT NOT NULL,"
    " as_found_left INTEGER, as_found_right INTEGER,"
    " measured_left INTEGER, measured_right INTEGER,"
    " std_dev_left REAL, std_dev_right REAL,"
    " min_left INTEGER, min_right INTEGER,"
    " max_left INTEGER, max_right INTEGER,"
    " full_scale_left INTEGER, full_scale_right INTEGER,"
    " as_left_left INTEGER, as_left_right INTEGER,"
    " outcome TEXT NOT NULL,"
    " detail TEXT NOT NULL);"
    "CREATE INDEX calibrations_by_time ON calibrations(time);",
    // 1 -> 2: the unit, who and where, the measurement's conditions and times, the values a store
    // intends, the limits and the verdicts.
    "ALTER TABLE calibrations ADD COLUMN serial_number TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN operator TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN firmware TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN input_range INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN range_confirmed INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN sample_rate INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN frames INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN start_time TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN end_time TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN intended_left INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN intended_right INTEGER;"
    "ALTER TABLE calibrations ADD COLUMN verdict_left TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN verdict_right TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN limits TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN checks TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX calibrations_by_serial ON calibrations(serial_number);",
    // 2 -> 3: each calibration's id (older rows get one of their own), the operator's unit id,
    // the simulated mark, which words of a store reached the unit (a stored row: both), the
    // unrounded means, what an earlier calibration left the unit as; the filters' indexes.
    "ALTER TABLE calibrations ADD COLUMN calibration_id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN unit_id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calibrations ADD COLUMN written_left INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calibrations ADD COLUMN written_right INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE calibrations ADD COLUMN mean_left REAL;"
    "ALTER TABLE calibrations ADD COLUMN mean_right REAL;"
    "ALTER TABLE calibrations ADD COLUMN previous_state TEXT NOT NULL DEFAULT '';"
    "UPDATE calibrations SET calibration_id = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||"
    " substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) ||"
    " substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)));"
    "UPDATE calibrations SET written_left = 1, written_right = 1 WHERE outcome = 'stored';"
    "CREATE UNIQUE INDEX calibrations_by_calibration_id ON calibrations(calibration_id);"
    "DROP INDEX calibrations_by_serial;"
    "CREATE INDEX calibrations_by_serial ON calibrations(serial_number, time);"
    "CREATE INDEX calibrations_by_unit_id ON calibrations(unit_id, time);"
    "CREATE INDEX calibrations_by_station ON calibrations(station, time);",
    // 3 -> 4: traceability: the budget, rule, reference, conditions and the recording's summary
    // (JSON), and the kept recording's file name and SHA-256.
    "ALTER TABLE calibrations ADD COLUMN traceability TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN recording_file TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE calibrations ADD COLUMN recording_sha256 TEXT NOT NULL DEFAULT '';",
    // 4 -> 5: the outbox's marks: which state of each row the shared record holds (its outcome as
    // forwarded), and when it was forwarded. A row without a mark, or marked with another outcome
    // than its own (forwarded in progress, final since), waits to be forwarded.
    "CREATE TABLE forwarded (calibration_id TEXT PRIMARY KEY, outcome TEXT NOT NULL, time TEXT NOT NULL);",
};
constexpr int kSteps = static_cast<int>(sizeof kMigrationSteps / sizeof kMigrationSteps[0]);
// How often a refused switch to WAL mode is tried again.
constexpr std::uint32_t kJournalRetryMs = 10;
// The first version whose files have the outbox's table of what the shared record holds.
constexpr int kOutboxVersion = 5;
static_assert(kSteps == SqliteRecord::kSchemaVersion, "one step per schema version");

// How often a completion that met the lock is tried again before it is left beside the file.
constexpr int kBusyRetries = 2;
// A waiting completion's file is small; anything larger is not one.
constexpr std::size_t kPendingFileMaxBytes = 1 << 20;
constexpr const char* kPendingMark = ".pending-";
constexpr const char* kPendingEnding = ".json";

// Every column but id, in the order of the schema; each is bound by its own name.
constexpr const char* kColumns[] = {
    "time", "station", "software_version", "command", "product_name", "device_identity",
    "as_found_left", "as_found_right", "measured_left", "measured_right", "std_dev_left",
    "std_dev_right", "min_left", "min_right", "max_left", "max_right", "full_scale_left",
    "full_scale_right", "as_left_left", "as_left_right", "outcome", "detail", "serial_number",
    "operator", "firmware", "input_range", "range_confirmed", "sample_rate", "frames",
    "start_time", "end_time", "intended_left", "intended_right", "verdict_left", "verdict_right",
    "limits", "checks", "calibration_id", "unit_id", "simulated", "written_left", "written_right",
    "mean_left", "mean_right", "previous_state", "traceability", "recording_file", "recording_sha256",
};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void Text(const std::string& column, const std::string& value) {
        sqlite3_bind_text(statement_, Index(column), value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void Int(const std::string& column, std::int64_t value) { sqlite3_bind_int64(statement_, Index(column), value); }
    void Null(const std::string& column) { sqlite3_bind_null(statement_, Index(column)); }
    void Real(const std::string& column, double value) { sqlite3_bind_double(statement_, Index(column), value); }
    template <typename T>
    void Optional(const std::string& column, const std::optional<T>& value) {
        if (value) Int(column, static_cast<std::int64_t>(*value));
        else Null(column);
    }

private:
    int Index(const std::string& column) const {
        return sqlite3_bind_parameter_index(statement_, (":" + column).c_str());
    }
    sqlite3_stmt* statement_ = nullptr;
};

// A result row read by column: the columns' places are looked up once per statement.
class ResultColumns {
public:
    explicit ResultColumns(sqlite3_stmt* statement) : statement_(statement) {
        const int count = sqlite3_column_count(statement);
        for (int i = 0; i < count; ++i) names_.emplace_back(sqlite3_column_name(statement, i));
    }
    int Index(const std::string& column) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == column) return static_cast<int>(i);
        return -1;
    }
    sqlite3_stmt* statement() const { return statement_; }

private:
    sqlite3_stmt* statement_;
    std::vector<std::string> names_;
};

// The places of every column a row is read from, once per query.
struct RowReader {
    explicit RowReader(const ResultColumns& columns) : columns_(columns) {
        id = columns.Index("id");
        for (std::size_t i = 0; i < kColumnCount; ++i) byName_.emplace(kColumns[i], columns.Index(kColumns[i]));
    }
    int Place(const char* column) const {
        const auto found = byName_.find(column);
        return found == byName_.end() ? -1 : found->second;
    }
    bool IsNull(int place) const {
        return place < 0 || sqlite3_column_type(columns_.statement(), place) == SQLITE_NULL;
    }
    std::string Text(const char* column) const {
        const int place = Place(column);
        if (place < 0) return {};
        const unsigned char* text = sqlite3_column_text(columns_.statement(), place);
        const int bytes = sqlite3_column_bytes(columns_.statement(), place);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes))
                               : std::string();
    }
    std::int64_t Int(const char* column) const {
        const int place = Place(column);
        return place < 0 ? 0 : sqlite3_column_int64(columns_.statement(), place);
    }
    double Real(const char* column) const {
        const int place = Place(column);
        return place < 0 ? 0.0 : sqlite3_column_double(columns_.statement(), place);
    }
    bool Has(const char* column) const { return !IsNull(Place(column)); }
    std::optional<calibration::OffsetPair> Pair(const std::string& prefix) const {
        const std::string left = prefix + "_left";
        const std::string right = prefix + "_right";
        if (!Has(left.c_str())) return std::nullopt;
        return calibration::OffsetPair{static_cast<std::int32_t>(Int(left.c_str())),
                                       static_cast<std::int32_t>(Int(right.c_str()))};
    }

    CalibrationResult Read() const;

    int id = -1;

private:
    const ResultColumns& columns_;
    // Each column's place in the result, looked up once per query.
    std::unordered_map<std::string_view, int> byName_;
};

std::vector<calibration::LimitCheck> ChecksFrom(const Json& checks, const char* side) {
    std::vector<calibration::LimitCheck> list;
    if (!checks.is_object() || !checks.contains(side) || !checks[side].is_object()) return list;
    for (const auto& [name, check] : checks[side].items()) {
        if (!check.is_object()) continue;
        calibration::LimitCheck limit;
        limit.name = name;
        JsonMemberAs(check, "value", &limit.value);
        JsonMemberAs(check, "limit", &limit.limit);
        JsonMemberAs(check, "pass", &limit.pass);
        list.push_back(limit);
    }
    return list;
}

CalibrationResult RowReader::Read() const {
    CalibrationResult result;
    result.rowId = sqlite3_column_int64(columns_.statement(), id);
    result.calibrationId = Text("calibration_id");
    result.command = Text("command");
    result.station = Text("station");
    result.operatorName = Text("operator");
    result.softwareVersion = Text("software_version");
    result.startTime = Text("start_time");
    if (result.startTime.empty()) result.startTime = Text("time");
    result.endTime = Text("end_time");
    calibration::UnitIdentity& unit = result.unit;
    unit.productName = Text("product_name");
    unit.serialNumber = Text("serial_number");
    unit.unitId = Text("unit_id");
    unit.deviceIdentity = Text("device_identity");
    unit.firmware = Text("firmware");
    unit.simulated = Int("simulated") != 0;
    const std::string limits = Text("limits");
    if (!limits.empty()) {
        const Json json = Json::parse(limits, nullptr, false);
        if (json.is_object()) {
            calibration::OffsetLimits& read = result.limits.emplace();
            JsonMemberAs(json, "max_offset", &read.maxOffset);
            JsonMemberAs(json, "max_std_dev", &read.maxStandardDeviation);
        }
    }
    if (Has("measured_left")) {
        calibration::MeasurementResult& measurement = result.measurement.emplace();
        measurement.inputRange = static_cast<std::int32_t>(Int("input_range"));
        measurement.rangeConfirmed = Int("range_confirmed") != 0;
        measurement.sampleRate = static_cast<std::int32_t>(Int("sample_rate"));
        measurement.frames = Int("frames");
        const std::string checksText = Text("checks");
        const Json checks = checksText.empty() ? Json() : Json::parse(checksText, nullptr, false);
        for (std::size_t i = 0; i < kOffsetChannels; ++i) {
            const std::string side = calibration::kChannelNames[i];
            auto column = [&](const char* name) { return std::string(name) + "_" + side; };
            calibration::ChannelResult& channel = measurement.channels[i];
            channel.offset = static_cast<std::int32_t>(Int(column("measured").c_str()));
            channel.mean = Has(column("mean").c_str()) ? Real(column("mean").c_str()) : channel.offset;
            channel.standardDeviation = Real(column("std_dev").c_str());
            channel.minimum = static_cast<std::int32_t>(Int(column("min").c_str()));
            channel.maximum = static_cast<std::int32_t>(Int(column("max").c_str()));
            channel.fullScale = Int(column("full_scale").c_str()) != 0;
            channel.verdict =
                calibration::VerdictFromName(Text(column("verdict").c_str())).value_or(calibration::Verdict::kNotJudged);
            channel.checks = ChecksFrom(checks, side.c_str());
        }
    }
    result.asFound = Pair("as_found");
    result.intended = Pair("intended");
    result.asLeft = Pair("as_left");
    result.written = {Int("written_left") != 0, Int("written_right") != 0};
    result.outcome = calibration::OutcomeFromName(Text("outcome")).value_or(calibration::Outcome::kFailed);
    result.detail = Text("detail");
    result.previousState = Text("previous_state");
    const std::string traceability = Text("traceability");
    if (!traceability.empty()) ReadTraceability(Json::parse(traceability, nullptr, false), &result);
    return result;
}

void BindRow(Statement& statement, const CalibrationResult& result) {
    // The start to the second: older programs sorted and filtered by this column.
    statement.Text("time", result.startTime.substr(0, 19) + (result.startTime.size() >= 19 ? "Z" : ""));
    statement.Text("station", result.station);
    statement.Text("software_version", result.softwareVersion);
    statement.Text("command", result.command);
    statement.Text("product_name", result.unit.productName);
    statement.Text("device_identity", result.unit.deviceIdentity);
    statement.Text("serial_number", result.unit.serialNumber);
    statement.Text("unit_id", result.unit.unitId);
    statement.Int("simulated", result.unit.simulated ? 1 : 0);
    statement.Text("operator", result.operatorName);
    statement.Text("firmware", result.unit.firmware);
    statement.Text("calibration_id", result.calibrationId);
    auto pair = [&](const std::string& prefix, const std::optional<calibration::OffsetPair>& values) {
        statement.Optional(prefix + "_left", values ? std::optional<std::int32_t>(values->left) : std::nullopt);
        statement.Optional(prefix + "_right", values ? std::optional<std::int32_t>(values->right) : std::nullopt);
    };
    pair("as_found", result.asFound);
    pair("intended", result.intended);
    pair("as_left", result.asLeft);
    const calibration::MeasurementResult* measurement = result.measurement ? &*result.measurement : nullptr;
    for (std::size_t i = 0; i < kOffsetChannels; ++i) {
        const std::string side = calibration::kChannelNames[i];
        auto column = [&](const char* name) { return std::string(name) + "_" + side; };
        statement.Int(column("written"), result.written[i] ? 1 : 0);
        if (measurement == nullptr) {
            for (const char* name : {"measured", "mean", "std_dev", "min", "max", "full_scale"}) statement.Null(column(name));
            statement.Text(column("verdict"), "");
            continue;
        }
        const calibration::ChannelResult& c = measurement->channels[i];
        statement.Int(column("measured"), c.offset);
        statement.Real(column("mean"), c.mean);
        statement.Real(column("std_dev"), c.standardDeviation);
        statement.Int(column("min"), c.minimum);
        statement.Int(column("max"), c.maximum);
        statement.Int(column("full_scale"), c.fullScale ? 1 : 0);
        statement.Text(column("verdict"), calibration::VerdictName(c.verdict));
    }
    if (measurement != nullptr) {
        statement.Int("input_range", measurement->inputRange);
        statement.Int("range_confirmed", measurement->rangeConfirmed ? 1 : 0);
        statement.Int("sample_rate", measurement->sampleRate);
        statement.Int("frames", measurement->frames);
        statement.Text("checks", ChecksJson(*measurement).dump());
    } else {
        for (const char* name : {"input_range", "range_confirmed", "sample_rate", "frames"}) statement.Null(name);
        statement.Text("checks", "");
    }
    statement.Text("limits", result.limits ? LimitsJson(*result.limits).dump() : std::string());
    statement.Text("start_time", result.startTime);
    statement.Text("end_time", result.endTime);
    statement.Text("outcome", calibration::OutcomeName(result.outcome));
    statement.Text("detail", result.detail);
    statement.Text("previous_state", result.previousState);
    const Json traceability = TraceabilityJson(result);
    statement.Text("traceability", traceability.is_null() ? std::string() : traceability.dump());
    const auto& trace = result.traceability;
    const bool kept = trace && trace->keptRecording;
    statement.Text("recording_file", kept ? trace->keptRecording->file : std::string());
    statement.Text("recording_sha256", kept ? trace->keptRecording->sha256 : std::string());
}

std::string ColumnList(const char* prefix) {
    std::string list;
    for (const char* column : kColumns) list += (list.empty() ? "" : ", ") + std::string(prefix) + column;
    return list;
}

// A name that SQLite would read as a URI or a special name is made a plain relative file name.
std::string PlainFileName(const std::string& path) {
    if (path.rfind("file:", 0) == 0 || path.rfind(":memory:", 0) == 0) return "./" + path;
    return path;
}

std::unique_ptr<sqlite3, int (*)(sqlite3*)> OpenFile(const std::string& name, int flags, int busyTimeoutMs,
                                                     std::string* error) {
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
    if (status != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        return {nullptr, sqlite3_close};
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return owned;
}

// The file as a URI for SQLite's read-only options: the characters a URI gives a meaning escaped.
std::string FileUri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c == '\\' && platform::PathSeparator() == '\\' ? '/' : c;
        }
    }
    return uri + "?" + query;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

bool IsBusy(int status) { return (status & 0xFF) == SQLITE_BUSY || (status & 0xFF) == SQLITE_LOCKED; }

// The outcome a row may take from the one it has: a final row never goes back to "in progress".
bool MayReplace(calibration::Outcome stored, calibration::Outcome next) {
    return stored == calibration::Outcome::kInProgress || next != calibration::Outcome::kInProgress;
}

// Each row a query gives, read and handed on one at a time, until the visitor stops.
ReadResult VisitRows(sqlite3_stmt* statement, const std::function<bool(const CalibrationResult&)>& visit) {
    const ResultColumns names(statement);
    const RowReader reader(names);
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW)
        if (!visit(reader.Read())) return {true, {}};
    if (status != SQLITE_DONE) return {false, sqlite3_errmsg(sqlite3_db_handle(statement))};
    return {true, {}};
}

}  // namespace

std::string SqliteRecord::PendingPath(const std::string& path, const std::string& calibrationId) {
    return path + kPendingMark + calibrationId + kPendingEnding;
}

std::unique_ptr<SqliteRecord> SqliteRecord::Open(const std::string& path, std::string* error, int busyTimeoutMs) {
    auto db = OpenFile(PlainFileName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeoutMs, error);
    if (!db) return nullptr;
    std::unique_ptr<SqliteRecord> log(new SqliteRecord(db.release(), path, true, busyTimeoutMs));
    // A file that is write-protected opens for reading only; it would fail at the first row.
    if (sqlite3_db_readonly(log->db_, "main") == 1) {
        *error = "the file is read-only";
        return nullptr;
    }
    // Closing never checkpoints through the name: the file under it may not be this one anymore.
    sqlite3_db_config(log->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The journal mode is the file's own; it stays once set.
    if (!log->UseWriteAheadLog(error)) return nullptr;
    if (!log->Execute("PRAGMA synchronous=FULL;", error)) return nullptr;
    if (!log->Migrate(error)) return nullptr;
    log->ApplyPendingCompletions();
    return log;
}

std::unique_ptr<SqliteRecord> SqliteRecord::OpenForReading(const std::string& path, std::string* error) {
    auto db = OpenFile(FileUri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, kDefaultBusyTimeoutMs, error);
    std::unique_ptr<SqliteRecord> log(db ? new SqliteRecord(db.release(), path, false, kDefaultBusyTimeoutMs) : nullptr);
    int version = log ? log->SchemaVersion() : -1;
    // A reader who may not write the folder cannot make the log's index beside the file. With no
    // log left over, the file holds every row and is read as it stands.
    if (version < 0 && !Exists(path + "-wal")) {
        std::string ignored;
        auto fixed = OpenFile(FileUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                              kDefaultBusyTimeoutMs, &ignored);
        if (fixed) {
            std::unique_ptr<SqliteRecord> whole(new SqliteRecord(fixed.release(), path, false, kDefaultBusyTimeoutMs));
            if (const int wholeVersion = whole->SchemaVersion(); wholeVersion >= 0) {
                log = std::move(whole);
                version = wholeVersion;
            }
        }
    }
    if (!log) return nullptr;
    if (version < 0) {
        *error = log->LastError();
        return nullptr;
    }
    // Version 0: a file another program is creating (its first transaction not yet committed),
    // or an empty one. It has no rows yet; Rows says so.
    if (version > kSchemaVersion) {
        *error = "schema version " + std::to_string(version) + " is newer than this program's";
        return nullptr;
    }
    if (version != 0 && version < kSchemaVersion) {
        *error = "schema version " + std::to_string(version) +
                 " is older than this program's (a measure or save brings it up to date)";
        return nullptr;
    }
    return log;
}

SqliteRecord::~SqliteRecord() { sqlite3_close(db_); }

std::string SqliteRecord::LastError() const { return sqlite3_errmsg(db_); }

bool SqliteRecord::Execute(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : LastError();
    sqlite3_free(message);
    return false;
}

int SqliteRecord::SchemaVersion() {
    Statement pragma(db_, "PRAGMA user_version;");
    if (!pragma.ok() || sqlite3_step(pragma.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(pragma.get(), 0);
}

// The file's journal in WAL mode. Switching a new file over needs it alone, and SQLite refuses at
// once (no busy handler) while another program does the same to the same new file: that is
// waited out within the busy timeout, as a write lock is.
bool SqliteRecord::UseWriteAheadLog(std::string* error) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        char* message = nullptr;
        const int status = sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &message);
        if (status == SQLITE_OK) return true;
        *error = message != nullptr ? message : LastError();
        sqlite3_free(message);
        if (!IsBusy(status) || platform::GetTickCount() - start >= static_cast<std::uint32_t>(busyTimeoutMs_)) return false;
        platform::Sleep(kJournalRetryMs);
    }
}

// Each step and its new version number in one transaction: a file is at one version or the next.
bool SqliteRecord::Migrate(std::string* error) {
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    std::string ignored;
    int version = SchemaVersion();
    if (version < 0) {
        *error = LastError();
        Execute("ROLLBACK;", &ignored);
        return false;
    }
    if (version > kSchemaVersion) {
        *error = "schema version " + std::to_string(version) + " is newer than this program's";
        Execute("ROLLBACK;", &ignored);
        return false;
    }
    for (; version < kSchemaVersion; ++version) {
        const std::string next = "PRAGMA user_version=" + std::to_string(version + 1) + ";";
        if (!Execute(kMigrationSteps[version], error) || !Execute(next.c_str(), error)) {
            Execute("ROLLBACK;", &ignored);
            return false;
        }
    }
    if (Execute("COMMIT;", error)) return true;
    Execute("ROLLBACK;", &ignored);
    return false;
}

// The name still names the file this connection writes (same file, still linked).
bool SqliteRecord::HasMoved() {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
    return moved != 0;
}

SqliteRecord::WriteStatus SqliteRecord::WriteRow(CalibrationResult* result, std::string* error) {
    if (!writable_) {
        *error = "the record is open for reading only";
        return WriteStatus::kFailed;
    }
    if (HasMoved()) return WriteStatus::kMoved;
    const int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
        *error = LastError();
        return IsBusy(begun) ? WriteStatus::kBusy : WriteStatus::kFailed;
    }
    std::string ignored;
    auto rollback = [&](WriteStatus status) {
        Execute("ROLLBACK;", &ignored);
        return status;
    };
    // The row of this calibration, if the file has it: a final row is never made "in progress".
    std::int64_t existing = 0;
    std::optional<calibration::Outcome> existingOutcome;
    {
        Statement find(db_, "SELECT id, outcome FROM calibrations WHERE calibration_id = :calibration_id;");
        if (!find.ok()) {
            *error = LastError();
            return rollback(WriteStatus::kFailed);
        }
        find.Text("calibration_id", result->calibrationId);
        if (sqlite3_step(find.get()) == SQLITE_ROW) {
            existing = sqlite3_column_int64(find.get(), 0);
            const unsigned char* outcome = sqlite3_column_text(find.get(), 1);
            existingOutcome = calibration::OutcomeFromName(outcome ? reinterpret_cast<const char*>(outcome) : "");
        }
    }
    if (existingOutcome && !MayReplace(*existingOutcome, result->outcome)) {
        *error = "calibration " + result->calibrationId + " is already final in the record";
        return rollback(WriteStatus::kFailed);
    }
    std::string sql;
    if (existing != 0) {
        std::string assignments;
        for (const char* column : kColumns)
            assignments += (assignments.empty() ? "" : ", ") + std::string(column) + " = :" + column;
        sql = "UPDATE calibrations SET " + assignments + " WHERE id = :id;";
    } else {
        sql = "INSERT INTO calibrations (" + ColumnList("") + ") VALUES (" + ColumnList(":") + ");";
    }
    {
        Statement statement(db_, sql);
        if (!statement.ok()) {
            *error = LastError();
            return rollback(WriteStatus::kFailed);
        }
        BindRow(statement, *result);
        if (existing != 0) statement.Int("id", existing);
        const int status = sqlite3_step(statement.get());
        if (status != SQLITE_DONE || sqlite3_changes(db_) != 1) {
            *error = status == SQLITE_DONE ? "row " + std::to_string(existing) + " is not in the file" : LastError();
            return rollback(IsBusy(status) ? WriteStatus::kBusy : WriteStatus::kFailed);
        }
    }
    if (insideTransaction_) insideTransaction_();
    // A file replaced or removed under the name since the check above: its log by that name is
    // another file's now, and must not get this row.
    if (HasMoved()) return rollback(WriteStatus::kMoved);
    const int committed = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (committed != SQLITE_OK) {
        *error = LastError();
        return rollback(IsBusy(committed) ? WriteStatus::kBusy : WriteStatus::kFailed);
    }
    result->rowId = existing != 0 ? existing : sqlite3_last_insert_rowid(db_);
    // The log emptied into the file: a copy of the file alone is whole, and a file moved or
    // replaced before the next write leaves no log of its own under the name. Readers holding
    // the log keep it a while; the next write tries again.
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (HasMoved()) return WriteStatus::kMoved;
    return WriteStatus::kWritten;
}

KeepResult SqliteRecord::Keep(CalibrationResult* result) {
    std::string error;
    WriteStatus status = WriteRow(result, &error);
    // The first write of a calibration is what lets it change the unit: it must be in the file
    // now. A later one (a word written, the completion) is tried again and, still refused, kept
    // beside the file: the unit has changed, and its row must follow.
    const bool first = result->rowId == 0;
    for (int retry = 0; status == WriteStatus::kBusy && !first && retry < kBusyRetries; ++retry)
        status = WriteRow(result, &error);
    switch (status) {
    case WriteStatus::kWritten:
        return {KeepStatus::kKept, {}};
    case WriteStatus::kMoved:
        return KeepWhereTheNameNowPoints(result);
    case WriteStatus::kBusy:
        if (first) return {KeepStatus::kBusy, "another program holds the record's write lock: " + error};
        return Defer(*result, "another program held the record's write lock beyond the busy timeout");
    case WriteStatus::kFailed:
        break;
    }
    return {KeepStatus::kFailed, error};
}

// The file this connection wrote is no longer under the name: the row goes into whatever file the
// name names now (made when there is none, with its folder), or beside it for the next program.
KeepResult SqliteRecord::KeepWhereTheNameNowPoints(CalibrationResult* result) {
    const std::string moved = "the record was moved or removed during the calibration";
    sqlite3_close(db_);
    db_ = nullptr;
    const std::size_t slash = path_.find_last_of("/\\");
    if (slash != std::string::npos) platform::CreateFolders(path_.substr(0, slash));
    std::string error;
    auto db = OpenFile(PlainFileName(path_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, busyTimeoutMs_, &error);
    if (!db) {
        db_ = nullptr;
        const KeepResult deferred = Defer(*result, moved);
        return {KeepStatus::kMoved, moved + " (" + error + "); " + deferred.error};
    }
    db_ = db.release();
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::string ignored;
    if (!UseWriteAheadLog(&error) || !Migrate(&error)) {
        const KeepResult deferred = Defer(*result, moved);
        return {KeepStatus::kMoved, moved + " (" + error + "); " + deferred.error};
    }
    const std::int64_t oldRow = result->rowId;
    result->rowId = 0;
    if (WriteRow(result, &error) == WriteStatus::kWritten)
        return {KeepStatus::kMoved, moved + "; the row is written again in " + path_};
    result->rowId = oldRow;
    const KeepResult deferred = Defer(*result, moved);
    return {KeepStatus::kMoved, moved + " (" + error + "); " + deferred.error};
}

KeepResult SqliteRecord::Defer(const CalibrationResult& result, const std::string& why) {
    const std::string pending = PendingPath(path_, result.calibrationId);
    const std::string text = ResultJson(result).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    const platform::FileResult written =
        platform::ReplaceFileAtomically(pending, std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!written.ok())
        return {KeepStatus::kFailed, why + "; nor could it wait beside the record (" + pending + ": " + written.detail + ")"};
    return {KeepStatus::kDeferred, why + "; the row waits in " + pending + " for the next command that opens the record"};
}

// Completions other programs left beside the file, each applied in its own transaction and then
// removed; one that cannot be applied now waits for the next program.
void SqliteRecord::ApplyPendingCompletions() {
    namespace fs = std::filesystem;
    const fs::path file = fs::u8path(path_);
    const std::string prefix = file.filename().u8string() + kPendingMark;
    std::error_code failure;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::directory_iterator entries(folder, failure);
    if (failure) return;
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().u8string();
        if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + std::strlen(kPendingEnding) ||
            name.compare(name.size() - std::strlen(kPendingEnding), std::string::npos, kPendingEnding) != 0)
            continue;
        found.push_back(entry.path().u8string());
    }
    for (const std::string& pending : found) {
        std::vector<std::uint8_t> bytes;
        if (!platform::ReadRegularFile(pending, kPendingFileMaxBytes, &bytes).ok()) continue;
        const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
        std::optional<CalibrationResult> result = ResultFromJson(json);
        if (!result || !calibration::IsCalibrationId(result->calibrationId)) continue;
        // A row waiting as "interrupted" is one still in progress when its program gave up.
        if (result->outcome == calibration::Outcome::kInterrupted && result->intended && !result->asLeft)
            result->outcome = calibration::Outcome::kInProgress;
        std::string error;
        const WriteStatus status = WriteRow(&*result, &error);
        if (status == WriteStatus::kWritten || (status == WriteStatus::kFailed && error.find("already final") != std::string::npos))
            fs::remove(fs::u8path(pending), failure);
    }
}

ReadResult SqliteRecord::LastOfUnit(const std::string& unit, std::optional<CalibrationResult>* last) {
    last->reset();
    if (SchemaVersion() == 0) return {true, {}};
    Statement select(db_, "SELECT id, " + ColumnList("") +
                              " FROM calibrations WHERE serial_number = :unit OR unit_id = :unit"
                              " ORDER BY time DESC, id DESC LIMIT 1;");
    if (!select.ok()) return {false, LastError()};
    select.Text("unit", unit);
    const int status = sqlite3_step(select.get());
    if (status == SQLITE_ROW) {
        const ResultColumns columns(select.get());
        *last = RowReader(columns).Read();
        return {true, {}};
    }
    if (status != SQLITE_DONE) return {false, LastError()};
    return {true, {}};
}

ReadResult SqliteRecord::Rows(const RowFilter& filter, const std::function<bool(const CalibrationResult&)>& visit) {
    // A file being created has no table yet: no rows.
    if (SchemaVersion() == 0) return {true, {}};
    std::string where = "WHERE time >= :since";
    if (!filter.until.empty()) where += " AND substr(time, 1, length(:until)) <= :until";
    if (!filter.unit.empty()) where += " AND (serial_number = :unit OR unit_id = :unit)";
    if (!filter.station.empty()) where += " AND station = :station";
    if (!filter.operatorName.empty()) where += " AND operator = :operator";
    if (filter.outcome) {
        where += filter.outcome == calibration::Outcome::kInterrupted ? " AND outcome IN (:outcome, 'in progress')"
                                                                       : " AND outcome = :outcome";
    }
    const std::string columns = "id, " + ColumnList("");
    std::string sql = "SELECT " + columns + " FROM calibrations " + where;
    if (filter.limit) {
        sql = "SELECT * FROM (" + sql + " ORDER BY time DESC, id DESC LIMIT :limit) ORDER BY time, id;";
    } else {
        sql += " ORDER BY time, id;";
    }
    Statement select(db_, sql);
    if (!select.ok()) return {false, LastError()};
    // "...T10:00Z" must not sort after "...T10:00:30Z": the zone letter is left off the bounds.
    auto bound = [](const std::string& time) {
        return !time.empty() && time.back() == 'Z' ? time.substr(0, time.size() - 1) : time;
    };
    select.Text("since", bound(filter.since));
    if (!filter.until.empty()) select.Text("until", bound(filter.until));
    if (!filter.unit.empty()) select.Text("unit", filter.unit);
    if (!filter.station.empty()) select.Text("station", filter.station);
    if (!filter.operatorName.empty()) select.Text("operator", filter.operatorName);
    if (filter.outcome) select.Text("outcome", calibration::OutcomeName(*filter.outcome));
    if (filter.limit) select.Int("limit", *filter.limit);
    return VisitRows(select.get(), visit);
}

namespace {
const char* const kWaitingRows =
    " FROM calibrations c LEFT JOIN forwarded f ON f.calibration_id = c.calibration_id"
    " WHERE f.calibration_id IS NULL OR f.outcome <> c.outcome";
}  // namespace

ReadResult SqliteRecord::Waiting(std::int64_t limit, const std::function<bool(const CalibrationResult&)>& visit) {
    if (SchemaVersion() < kOutboxVersion) return {true, {}};  // a file no program has forwarded from yet, or being made
    Statement select(db_, "SELECT c.id AS id, " + ColumnList("c.") + kWaitingRows +
                              " ORDER BY c.time, c.id LIMIT :limit;");
    if (!select.ok()) return {false, LastError()};
    select.Int("limit", limit);
    return VisitRows(select.get(), visit);
}

ReadResult SqliteRecord::CountWaiting(std::int64_t* count) {
    *count = 0;
    const int version = SchemaVersion();
    if (version == 0) return {true, {}};
    const std::string sql = version < kOutboxVersion ? "SELECT count(*) FROM calibrations;" : std::string("SELECT count(*)") + kWaitingRows + ";";
    Statement select(db_, sql);
    if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW) return {false, LastError()};
    *count = sqlite3_column_int64(select.get(), 0);
    return {true, {}};
}

ReadResult SqliteRecord::LastForward(std::string* time) {
    time->clear();
    if (SchemaVersion() < kOutboxVersion) return {true, {}};
    Statement select(db_, "SELECT max(time) FROM forwarded;");
    if (!select.ok() || sqlite3_step(select.get()) != SQLITE_ROW) return {false, LastError()};
    const unsigned char* text = sqlite3_column_text(select.get(), 0);
    if (text) *time = reinterpret_cast<const char*>(text);
    return {true, {}};
}

KeepResult SqliteRecord::MarkForwarded(const std::vector<const CalibrationResult*>& rows, const std::string& time) {
    if (!writable_) return {KeepStatus::kFailed, "the record is open for reading only"};
    const int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) return {IsBusy(begun) ? KeepStatus::kBusy : KeepStatus::kFailed, LastError()};
    std::string ignored;
    Statement mark(db_, "INSERT INTO forwarded (calibration_id, outcome, time) VALUES (:id, :outcome, :time)"
                        " ON CONFLICT (calibration_id) DO UPDATE SET outcome = excluded.outcome, time = excluded.time;");
    if (!mark.ok()) {
        const std::string error = LastError();
        Execute("ROLLBACK;", &ignored);
        return {KeepStatus::kFailed, error};
    }
    for (const CalibrationResult* row : rows) {
        sqlite3_reset(mark.get());
        mark.Text("id", row->calibrationId);
        mark.Text("outcome", calibration::OutcomeName(row->outcome));
        mark.Text("time", time);
        if (sqlite3_step(mark.get()) != SQLITE_DONE) {
            const std::string error = LastError();
            Execute("ROLLBACK;", &ignored);
            return {KeepStatus::kFailed, error};
        }
    }
    const int committed = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (committed != SQLITE_OK) {
        const std::string error = LastError();
        Execute("ROLLBACK;", &ignored);
        return {IsBusy(committed) ? KeepStatus::kBusy : KeepStatus::kFailed, error};
    }
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return {KeepStatus::kKept, {}};
}

}  // namespace record
