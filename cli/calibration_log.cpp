#include "cli/calibration_log.h"

#include <sqlite3.h>


namespace cal {
namespace {

// The schema's steps: step i brings a file of version i to version i + 1. A file is never
// changed in place by anything else; a new version adds a step.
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
};
constexpr int kSteps = static_cast<int>(sizeof kMigrationSteps / sizeof kMigrationSteps[0]);
static_assert(kSteps == CalibrationLog::kSchemaVersion, "one step per schema version");

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kColumns =
    "id, time, station, software_version, command, product_name, device_identity,"
    " as_found_left, as_found_right, measured_left, measured_right, std_dev_left, std_dev_right,"
    " min_left, min_right, max_left, max_right, full_scale_left, full_scale_right,"
    " as_left_left, as_left_right, outcome, detail";

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

    void Text(int index, const std::string& value) {
        sqlite3_bind_text(statement_, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void Int(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void Real(int index, double value) { sqlite3_bind_double(statement_, index, value); }
    void Null(int index) { sqlite3_bind_null(statement_, index); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

std::optional<OffsetValues> ColumnPair(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return OffsetValues{sqlite3_column_int(statement, column), sqlite3_column_int(statement, column + 1)};
}

// A measured channel from its columns: offset, std dev, min, max, full scale, each a pair apart.
std::optional<ChannelRecord> ColumnChannel(sqlite3_stmt* statement, int offsetColumn) {
    if (sqlite3_column_type(statement, offsetColumn) == SQLITE_NULL) return std::nullopt;
    ChannelRecord channel;
    channel.offset = sqlite3_column_int(statement, offsetColumn);
    channel.standardDeviation = sqlite3_column_double(statement, offsetColumn + 2);
    channel.minimum = sqlite3_column_int(statement, offsetColumn + 4);
    channel.maximum = sqlite3_column_int(statement, offsetColumn + 6);
    channel.fullScale = sqlite3_column_int(statement, offsetColumn + 8) != 0;
    return channel;
}

std::unique_ptr<sqlite3, int (*)(sqlite3*)> OpenFile(const std::string& path, int flags,
                                                     std::string* error) {
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
    if (status != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        return {nullptr, sqlite3_close};
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return owned;
}

}  // namespace

std::unique_ptr<CalibrationLog> CalibrationLog::Open(const std::string& path, std::string* error) {
    auto db = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db) return nullptr;
    std::unique_ptr<CalibrationLog> log(new CalibrationLog(db.release()));
    // A file that is write-protected opens for reading only; it would fail at the first row.
    if (sqlite3_db_readonly(log->db_, "main") == 1) {
        *error = "the file is read-only";
        return nullptr;
    }
    // The journal mode is the file's own; it stays once set.
    if (!log->Execute("PRAGMA journal_mode=WAL;", error)) return nullptr;
    if (!log->Execute("PRAGMA synchronous=FULL;", error)) return nullptr;
    if (!log->Migrate(error)) return nullptr;
    return log;
}

std::unique_ptr<CalibrationLog> CalibrationLog::OpenForReading(const std::string& path,
                                                               std::string* error) {
    auto db = OpenFile(path, SQLITE_OPEN_READONLY, error);
    if (!db) return nullptr;
    std::unique_ptr<CalibrationLog> log(new CalibrationLog(db.release()));
    const int version = log->SchemaVersion();
    if (version < 0) {
        *error = log->LastError();
        return nullptr;
    }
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

std::string CalibrationLog::LastError() const { return sqlite3_errmsg(db_); }

bool CalibrationLog::Execute(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = message != nullptr ? message : LastError();
    sqlite3_free(message);
    return false;
}

int CalibrationLog::SchemaVersion() {
    Statement pragma(db_, "PRAGMA user_version;");
    if (!pragma.ok() || sqlite3_step(pragma.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int(pragma.get(), 0);
}

// Each step and its new version number in one transaction: a file is at one version or the next.
bool CalibrationLog::Migrate(std::string* error) {
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    int version = SchemaVersion();
    if (version < 0) {
        *error = LastError();
        Execute("ROLLBACK;", error);
        return false;
    }
    if (version > kSchemaVersion) {
        *error = "schema version " + std::to_string(version) + " is newer than this program's";
        std::string ignored;
        Execute("ROLLBACK;", &ignored);
        return false;
    }
    for (; version < kSchemaVersion; ++version) {
        const std::string next = "PRAGMA user_version=" + std::to_string(version + 1) + ";";
        if (!Execute(kMigrationSteps[version], error) || !Execute(next.c_str(), error)) {
            std::string ignored;
            Execute("ROLLBACK;", &ignored);
            return false;
        }
    }
    if (Execute("COMMIT;", error)) return true;
    std::string ignored;
    Execute("ROLLBACK;", &ignored);
    return false;
}

bool CalibrationLog::Append(const CalibrationRow& row, std::string* error) {
    if (!Execute("BEGIN IMMEDIATE;", error)) return false;
    const std::string sql = std::string("INSERT INTO calibrations (") +
                            (kColumns + 4) +  // every column but id
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
                            " ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22);";
    bool inserted = false;
    {
        Statement insert(db_, sql);
        if (insert.ok()) {
            insert.Text(1, row.time);
            insert.Text(2, row.station);
            insert.Text(3, row.softwareVersion);
            insert.Text(4, row.command);
            insert.Text(5, row.productName);
            insert.Text(6, row.deviceIdentity);
            auto pair = [&](int index, const std::optional<OffsetValues>& values) {
                if (values) {
                    insert.Int(index, values->left);
                    insert.Int(index + 1, values->right);
                } else {
                    insert.Null(index);
                    insert.Null(index + 1);
                }
            };
            pair(7, row.asFound);
            const std::optional<ChannelRecord>* channels[2] = {&row.measuredLeft, &row.measuredRight};
            for (int c = 0; c < 2; ++c) {
                const std::optional<ChannelRecord>& channel = *channels[c];
                if (channel) {
                    insert.Int(9 + c, channel->offset);
                    insert.Real(11 + c, channel->standardDeviation);
                    insert.Int(13 + c, channel->minimum);
                    insert.Int(15 + c, channel->maximum);
                    insert.Int(17 + c, channel->fullScale ? 1 : 0);
                } else {
                    for (int column = 9 + c; column <= 17 + c; column += 2) insert.Null(column);
                }
            }
            pair(19, row.asLeft);
            insert.Text(21, row.outcome);
            insert.Text(22, row.detail);
            inserted = sqlite3_step(insert.get()) == SQLITE_DONE;
        }
        if (!inserted) *error = LastError();
    }
    if (inserted && insideTransaction_) insideTransaction_();
    if (inserted && Execute("COMMIT;", error)) return true;
    std::string ignored;
    Execute("ROLLBACK;", &ignored);
    return false;
}

bool CalibrationLog::Rows(const std::string& since, std::vector<CalibrationRow>* rows,
                          std::string* error) {
    Statement select(db_, std::string("SELECT ") + kColumns +
                              " FROM calibrations WHERE time >= ?1 ORDER BY time, id;");
    if (!select.ok()) {
        *error = LastError();
        return false;
    }
    // "...T10:00Z" must not sort after "...T10:00:30Z": the zone letter is left off the bound.
    select.Text(1, !since.empty() && since.back() == 'Z' ? since.substr(0, since.size() - 1) : since);
    rows->clear();
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = select.get();
        CalibrationRow row;
        row.id = sqlite3_column_int64(s, 0);
        row.time = ColumnText(s, 1);
        row.station = ColumnText(s, 2);
        row.softwareVersion = ColumnText(s, 3);
        row.command = ColumnText(s, 4);
        row.productName = ColumnText(s, 5);
        row.deviceIdentity = ColumnText(s, 6);
        row.asFound = ColumnPair(s, 7);
        row.measuredLeft = ColumnChannel(s, 9);
        row.measuredRight = ColumnChannel(s, 10);
        row.asLeft = ColumnPair(s, 19);
        row.outcome = ColumnText(s, 21);
        row.detail = ColumnText(s, 22);
        rows->push_back(std::move(row));
    }
    if (status != SQLITE_DONE) {
        *error = LastError();
        return false;
    }
    return true;
}

}  // namespace cal
