/*
 * Keeps the calibration record in an SQLite file, one row per run of a command. A file opened for
 * writing is first brought to the current schema, while a file opened for reading is left as it is
 * and refused at any other version. Insert and Update differ only in their SQL: both hand the row
 * to one routine that binds it by column name and commits it in a transaction of its own. The list
 * of column names feeds the SQL text and the parameter names alike, so the binding and reading
 * code must use the same names. Failures come back as false or null with the reason in the
 * caller's error string.
 */
#include "cli/calibration_log.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/system_info.h"

namespace cal {
namespace {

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
};
// Migrate uses a file's version as the index into the steps, so the count of steps is also the
// version they lead to: two steps take a file from 0 to 2.
constexpr int kSteps = static_cast<int>(sizeof kMigrationSteps / sizeof kMigrationSteps[0]);
static_assert(kSteps == CalibrationLog::kSchemaVersion, "one step per schema version");

// How long SQLite keeps retrying a lock held by another connection before it reports the file
// busy.
constexpr int kBusyTimeoutMs = 5000;

// Every column but id, in the order of the schema; each is bound by its own name.
constexpr const char* kColumns[] = {
    "time", "station", "software_version", "command", "product_name", "device_identity",
    "as_found_left", "as_found_right", "measured_left", "measured_right", "std_dev_left",
    "std_dev_right", "min_left", "min_right", "max_left", "max_right", "full_scale_left",
    "full_scale_right", "as_left_left", "as_left_right", "outcome", "detail", "serial_number",
    "operator", "firmware", "input_range", "range_confirmed", "sample_rate", "frames",
    "start_time", "end_time", "intended_left", "intended_right", "verdict_left", "verdict_right",
    "limits", "checks",
};

// Owns one prepared statement. Copying is off because two owners would finalize the same handle
// twice. It must be gone before the connection closes, since sqlite3_close refuses while a
// statement is still open.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        // The -1 lets SQLite read the SQL up to its terminating null. A statement that does not
        // compile leaves the handle null, so callers check ok() before they bind or step.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    // Finalizing a null handle does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void Text(const char* column, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as
        // the empty verdict in BindRow, that are gone before the statement is stepped.
        sqlite3_bind_text(statement_, Index(column), value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void Int(const char* column, std::int64_t value) { sqlite3_bind_int64(statement_, Index(column), value); }
    void Real(const char* column, double value) { sqlite3_bind_double(statement_, Index(column), value); }
    // Binds a missing value as NULL and a present one as an integer. The cast would drop a
    // fraction, so the standard deviation goes through Real instead.
    template <typename T>
    void Optional(const char* column, const std::optional<T>& value) {
        if (value) Int(column, static_cast<std::int64_t>(*value));
        else sqlite3_bind_null(statement_, Index(column));
    }

private:
    // Parameters are named after their column with a colon in front, so "time" looks up ":time".
    // They count from 1; a name the SQL does not contain gives 0, which binds nothing.
    int Index(const char* column) const {
        return sqlite3_bind_parameter_index(statement_, (std::string(":") + column).c_str());
    }
    sqlite3_stmt* statement_ = nullptr;
};

// A result row read by column name.
class ResultRow {
public:
    // Borrows the statement without owning it. The values belong to the row last stepped to, so
    // they must be read before the next step or the finalize.
    explicit ResultRow(sqlite3_stmt* statement) : statement_(statement) {}
    bool IsNull(const char* column) const { return sqlite3_column_type(statement_, Index(column)) == SQLITE_NULL; }
    // A NULL column reads as an empty string, because a std::string cannot be built from a null
    // pointer.
    std::string Text(const char* column) const {
        const unsigned char* text = sqlite3_column_text(statement_, Index(column));
        return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
    }
    std::int64_t Int(const char* column) const { return sqlite3_column_int64(statement_, Index(column)); }
    double Real(const char* column) const { return sqlite3_column_double(statement_, Index(column)); }
    template <typename T>
    std::optional<T> Optional(const char* column) const {
        if (IsNull(column)) return std::nullopt;
        return static_cast<T>(Int(column));
    }
    // The left column alone decides whether the pair is there. That is enough because BindRow
    // writes both sides or neither: with as_found_left NULL, the pair "as_found" is empty.
    std::optional<OffsetValues> Pair(const std::string& prefix) const {
        const std::string left = prefix + "_left";
        const std::string right = prefix + "_right";
        if (IsNull(left.c_str())) return std::nullopt;
        return OffsetValues{static_cast<std::int32_t>(Int(left.c_str())),
                            static_cast<std::int32_t>(Int(right.c_str()))};
    }
    // Rebuilds one side's measurement from columns named by quantity and side, so "std_dev" for
    // "left" reads std_dev_left. The measured offset decides whether the side was measured at all.
    // Rows older than the verdict columns give an empty verdict, the default their migration step
    // set.
    std::optional<ChannelRecord> Channel(const std::string& side) const {
        auto column = [&](const char* name) { return std::string(name) + "_" + side; };
        if (IsNull(column("measured").c_str())) return std::nullopt;
        ChannelRecord channel;
        channel.offset = static_cast<std::int32_t>(Int(column("measured").c_str()));
        channel.standardDeviation = Real(column("std_dev").c_str());
        channel.minimum = static_cast<std::int32_t>(Int(column("min").c_str()));
        channel.maximum = static_cast<std::int32_t>(Int(column("max").c_str()));
        channel.fullScale = Int(column("full_scale").c_str()) != 0;
        channel.verdict = Text(column("verdict").c_str());
        return channel;
    }

private:
    // Searches the result's columns by name, so the order of the SELECT does not matter. Every
    // name ReadRow asks for has to be in that SELECT, as -1 is no column.
    int Index(const char* column) const {
        const int count = sqlite3_column_count(statement_);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(sqlite3_column_name(statement_, i), column) == 0) return i;
        return -1;
    }
    sqlite3_stmt* statement_;
};

// Binds every name in kColumns; the id is left to WriteRow. A column added to the schema needs its
// line here and in ReadRow, because a parameter left unbound is stored as NULL, which a NOT NULL
// column rejects.
void BindRow(Statement& statement, const CalibrationRow& row) {
    statement.Text("time", row.time);
    statement.Text("station", row.station);
    statement.Text("software_version", row.softwareVersion);
    statement.Text("command", row.command);
    statement.Text("product_name", row.productName);
    statement.Text("device_identity", row.deviceIdentity);
    auto pair = [&](const std::string& prefix, const std::optional<OffsetValues>& values) {
        statement.Optional((prefix + "_left").c_str(),
                           values ? std::optional<std::int32_t>(values->left) : std::nullopt);
        statement.Optional((prefix + "_right").c_str(),
                           values ? std::optional<std::int32_t>(values->right) : std::nullopt);
    };
    pair("as_found", row.asFound);
    pair("intended", row.intended);
    pair("as_left", row.asLeft);
    const std::pair<const char*, const std::optional<ChannelRecord>*> channels[] = {
        {"left", &row.measuredLeft}, {"right", &row.measuredRight}};
    for (const auto& [side, channel] : channels) {
        auto column = [side = std::string(side)](const char* name) { return std::string(name) + "_" + side; };
        // Null when this side was not measured; every number below then ends up NULL in the file.
        const ChannelRecord* c = *channel ? &**channel : nullptr;
        statement.Optional(column("measured").c_str(), c ? std::optional<std::int32_t>(c->offset) : std::nullopt);
        // Skipped without a measurement: an unbound parameter counts as NULL, which matches what
        // Optional does for the other numbers.
        if (c) statement.Real(column("std_dev").c_str(), c->standardDeviation);
        statement.Optional(column("min").c_str(), c ? std::optional<std::int32_t>(c->minimum) : std::nullopt);
        statement.Optional(column("max").c_str(), c ? std::optional<std::int32_t>(c->maximum) : std::nullopt);
        statement.Optional(column("full_scale").c_str(), c ? std::optional<int>(c->fullScale ? 1 : 0) : std::nullopt);
        // The verdict column is NOT NULL, so an unmeasured side stores empty text instead of NULL.
        statement.Text(column("verdict").c_str(), c ? c->verdict : std::string());
    }
    statement.Text("outcome", row.outcome);
    statement.Text("detail", row.detail);
    statement.Text("serial_number", row.serialNumber);
    statement.Text("operator", row.operatorName);
    statement.Text("firmware", row.firmware);
    statement.Optional("input_range", row.inputRange);
    // Three states are kept apart: NULL for not known, 0 for not confirmed, 1 for confirmed.
    statement.Optional("range_confirmed",
                       row.rangeConfirmed ? std::optional<int>(*row.rangeConfirmed ? 1 : 0) : std::nullopt);
    statement.Optional("sample_rate", row.sampleRate);
    statement.Optional("frames", row.frames);
    statement.Text("start_time", row.startTime);
    statement.Text("end_time", row.endTime);
    statement.Text("limits", row.limits);
    statement.Text("checks", row.checks);
}

// The inverse of BindRow, with the id added. Missing measurements come back as empty optionals,
// not as zeros, so a real offset of 0 stays distinguishable.
CalibrationRow ReadRow(const ResultRow& r) {
    CalibrationRow row;
    row.id = r.Int("id");
    row.time = r.Text("time");
    row.station = r.Text("station");
    row.softwareVersion = r.Text("software_version");
    row.command = r.Text("command");
    row.productName = r.Text("product_name");
    row.deviceIdentity = r.Text("device_identity");
    row.serialNumber = r.Text("serial_number");
    row.operatorName = r.Text("operator");
    row.firmware = r.Text("firmware");
    row.inputRange = r.Optional<std::int32_t>("input_range");
    if (!r.IsNull("range_confirmed")) row.rangeConfirmed = r.Int("range_confirmed") != 0;
    row.sampleRate = r.Optional<std::int32_t>("sample_rate");
    row.frames = r.Optional<std::int64_t>("frames");
    row.startTime = r.Text("start_time");
    row.endTime = r.Text("end_time");
    row.asFound = r.Pair("as_found");
    row.measuredLeft = r.Channel("left");
    row.measuredRight = r.Channel("right");
    row.intended = r.Pair("intended");
    row.asLeft = r.Pair("as_left");
    row.limits = r.Text("limits");
    row.checks = r.Text("checks");
    row.outcome = r.Text("outcome");
    row.detail = r.Text("detail");
    return row;
}

// Gives "time, station, ..." for an empty prefix and ":time, :station, ..." for a colon. Both come
// from the same array, which keeps an INSERT's values lined up with its columns.
std::string ColumnList(const char* prefix) {
    std::string list;
    for (const char* column : kColumns) list += (list.empty() ? "" : ", ") + std::string(prefix) + column;
    return list;
}

// The connection comes back with sqlite3_close as its deleter, so a caller that gives up early
// closes it without further code.
std::unique_ptr<sqlite3, int (*)(sqlite3*)> OpenFile(const std::string& path, int flags,
                                                     std::string* error) {
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Owned before the status is looked at, because SQLite usually hands out a handle even when
    // the open fails, and that handle has to be closed too.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
    if (status != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        return {nullptr, sqlite3_close};
    }
    // Set for each connection, since the timeout is not stored in the file.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return owned;
}

// The file as a URI for SQLite's read-only options: the characters a URI gives a meaning escaped.
std::string FileUri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (char c : path) {
        // Unescaped, '?' would start the query, '#' would end the path and '%' would start an
        // escape. The name "a#1.db" with "mode=ro" becomes "file:a%231.db?mode=ro".
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            // Room for the percent sign, two hex digits and the terminating null.
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            // Only where the backslash separates folders is it turned into the slash a URI uses;
            // elsewhere it is an ordinary character of a file name and stays.
            uri += c == '\\' && platform::PathSeparator() == '\\' ? '/' : c;
        }
    }
    return uri + "?" + query;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

// Opens or creates the file for writing. The steps run in order: prove it can be written, set the
// journal, then migrate, so a log that is returned has the schema Insert and Update name.
std::unique_ptr<CalibrationLog> CalibrationLog::Open(const std::string& path, std::string* error) {
    auto db = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db) return nullptr;
    // Ownership passes to the log, whose destructor closes the connection on each early return
    // below.
    std::unique_ptr<CalibrationLog> log(new CalibrationLog(db.release()));
    // A file that is write-protected opens for reading only; it would fail at the first row.
    if (sqlite3_db_readonly(log->db_, "main") == 1) {
        *error = "the file is read-only";
        return nullptr;
    }
    // The journal mode is the file's own; it stays once set.
    if (!log->Execute("PRAGMA journal_mode=WAL;", error)) return nullptr;
    // Unlike the journal mode, this belongs to the connection and is set at every open. With a
    // write-ahead log, FULL syncs at each commit, so the "in progress" row is on disk before a
    // store sends its first write to the device.
    if (!log->Execute("PRAGMA synchronous=FULL;", error)) return nullptr;
    if (!log->Migrate(error)) return nullptr;
    return log;
}

// Tries an ordinary read-only open first, then an immutable one, and never migrates.
std::unique_ptr<CalibrationLog> CalibrationLog::OpenForReading(const std::string& path,
                                                               std::string* error) {
    auto db = OpenFile(FileUri(path, "mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, error);
    std::unique_ptr<CalibrationLog> log(db ? new CalibrationLog(db.release()) : nullptr);
    // Opening hardly touches the file, so this first read is what shows whether it is a database
    // that can be used.
    int version = log ? log->SchemaVersion() : -1;
    // A reader who may not write the folder cannot make the log's index beside the file. With no
    // log left over, the file holds every row and is read as it stands.
    if (version < 0 && !Exists(path + "-wal")) {
        // The second try's error is dropped so that the caller hears why the ordinary open failed.
        std::string ignored;
        // With immutable=1 SQLite takes no locks and does not look at a write-ahead log. Rows
        // still waiting in such a log would be missed, hence the check for the "-wal" file above.
        auto fixed = OpenFile(FileUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &ignored);
        if (fixed) {
            std::unique_ptr<CalibrationLog> whole(new CalibrationLog(fixed.release()));
            // The replacement is taken only once it has proved readable; otherwise the first
            // connection stays and supplies the error below.
            if (const int wholeVersion = whole->SchemaVersion(); wholeVersion >= 0) {
                log = std::move(whole);
                version = wholeVersion;
            }
        }
    }
    // Here both opens came to nothing, and OpenFile has already filled in the error.
    if (!log) return nullptr;
    if (version < 0) {
        *error = log->LastError();
        return nullptr;
    }
    // Only an exact match will do, because Rows selects every column by name and an older file
    // lacks some of them. A new, empty database is version 0 and counts as older.
    if (version != kSchemaVersion) {
        *error = version > kSchemaVersion
                     ? "schema version " + std::to_string(version) + " is newer than this program's"
                     : "schema version " + std::to_string(version) +
                           " is older than this program's (a measure or save brings it up to date)";
        return nullptr;
    }
    return log;
}

CalibrationLog::~CalibrationLog() { sqlite3_close(db_); }

// SQLite keeps only the message of the connection's latest call, so take it before running
// anything else, a ROLLBACK included.
std::string CalibrationLog::LastError() const { return sqlite3_errmsg(db_); }

// Runs all statements in the text, one after another, and stops at the first that fails; the
// migration steps rely on this. On success the error string is left untouched.
bool CalibrationLog::Execute(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : LastError();
    // SQLite allocated the message, so SQLite must free it; a null message is fine.
    sqlite3_free(message);
    return false;
}

// The version is a number SQLite keeps in the file's header. It is 0 in a new file, which
// therefore goes through every step; -1 means it could not be read.
int CalibrationLog::SchemaVersion() {
    Statement pragma(db_, "PRAGMA user_version;");
    if (!pragma.ok() || sqlite3_step(pragma.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(pragma.get(), 0);
}

// Each step and its new version number in one transaction: a file is at one version or the next.
bool CalibrationLog::Migrate(std::string* error) {
    // IMMEDIATE takes the write lock before the version is read. Two programs opening the same new
    // file thus cannot both see version 0: the second waits, then finds the tables made.
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    int version = SchemaVersion();
    if (version < 0) {
        *error = LastError();
        Execute("ROLLBACK;", error);
        return false;
    }
    if (version > kSchemaVersion) {
        *error = "schema version " + std::to_string(version) + " is newer than this program's";
        // The rollback gets its own string so that it cannot overwrite the reason already
        // reported.
        std::string ignored;
        Execute("ROLLBACK;", &ignored);
        return false;
    }
    // A file at version 1 runs kMigrationSteps[1], is marked 2 and is done; a current file skips
    // the loop and commits nothing.
    for (; version < kSchemaVersion; ++version) {
        const std::string next = "PRAGMA user_version=" + std::to_string(version + 1) + ";";
        if (!Execute(kMigrationSteps[version], error) || !Execute(next.c_str(), error)) {
            std::string ignored;
            Execute("ROLLBACK;", &ignored);
            return false;
        }
    }
    // A COMMIT can fail and leave the transaction open, so that case goes on to the rollback
    // below.
    if (Execute("COMMIT;", error)) return true;
    std::string ignored;
    Execute("ROLLBACK;", &ignored);
    return false;
}

// Writes one row or leaves the file as it was. The row's id tells the two callers apart: 0 for an
// insert, the row's own number for an update.
bool CalibrationLog::WriteRow(const std::string& sql, const CalibrationRow& row, std::string* error) {
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    bool written = false;
    {
        // The enclosing block finalizes the statement before the transaction is committed or
        // rolled back.
        Statement statement(db_, sql);
        if (statement.ok()) {
            BindRow(statement, row);
            if (row.id != 0) statement.Int("id", row.id);
            const int status = sqlite3_step(statement.get());
            // An UPDATE whose id matches no row still ends in SQLITE_DONE, so the change count is
            // checked too. For a missing id 7 the error is "row 7 is not in the file".
            written = status == SQLITE_DONE && sqlite3_changes(db_) == 1;
            if (!written)
                *error = status == SQLITE_DONE ? "row " + std::to_string(row.id) + " is not in the file"
                                               : LastError();
        } else {
            *error = LastError();
        }
    }
    // The row is written but not yet committed here: a program ended inside the hook leaves the
    // file without the change, and the write lock is held for as long as the hook runs.
    if (written && insideTransaction_) insideTransaction_();
    if (written && Execute("COMMIT;", error)) return true;
    std::string ignored;
    Execute("ROLLBACK;", &ignored);
    return false;
}

bool CalibrationLog::Insert(CalibrationRow* row, std::string* error) {
    // Works on a copy with id 0, so WriteRow binds no id and the caller's row stays unchanged
    // unless the commit succeeds.
    CalibrationRow fresh = *row;
    fresh.id = 0;
    const std::string sql = "INSERT INTO calibrations (" + ColumnList("") + ") VALUES (" +
                            ColumnList(":") + ");";
    if (!WriteRow(sql, fresh, error)) return false;
    // The number is the last one inserted through this connection, so other programs' inserts do
    // not disturb it. Being non-zero, it makes the command's next write of this row an Update.
    row->id = sqlite3_last_insert_rowid(db_);
    return true;
}

// Sets every column, not just the changed ones, so the caller must pass the complete row; a value
// missing from it becomes NULL or empty in the file.
bool CalibrationLog::Update(const CalibrationRow& row, std::string* error) {
    std::string assignments;
    for (const char* column : kColumns)
        assignments += (assignments.empty() ? "" : ", ") + std::string(column) + " = :" + column;
    return WriteRow("UPDATE calibrations SET " + assignments + " WHERE id = :id;", row, error);
}

bool CalibrationLog::Rows(const RowFilter& filter, std::vector<CalibrationRow>* rows,
                          std::string* error) {
    // An empty since lets every row through, as no text sorts before it. The name :serial stands
    // twice but is one parameter, so one bind fills both places. The id settles the order of rows
    // with equal times.
    Statement select(db_, "SELECT id, " + ColumnList("") +
                              " FROM calibrations WHERE time >= :since"
                              " AND (:serial = '' OR serial_number = :serial) ORDER BY time, id;");
    if (!select.ok()) {
        *error = LastError();
        return false;
    }
    // "...T10:00Z" must not sort after "...T10:00:30Z": the zone letter is left off the bound.
    const std::string& since = filter.since;
    // Times compare as text, and ':' sorts before 'Z'. With the bound cut to "T10:00", the longer
    // "T10:00:30Z" sorts after it and is kept.
    select.Text("since", !since.empty() && since.back() == 'Z' ? since.substr(0, since.size() - 1) : since);
    select.Text("serial", filter.serial);
    rows->clear();
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) rows->push_back(ReadRow(ResultRow(select.get())));
    // The loop also ends on an error, so only SQLITE_DONE means all rows were read. After a
    // failure the vector may hold the rows read so far.
    if (status != SQLITE_DONE) {
        *error = LastError();
        return false;
    }
    return true;
}

}  // namespace cal
