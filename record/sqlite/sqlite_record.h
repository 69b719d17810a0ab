// The station's own record: one SQLite file in write-ahead-log mode, one row per calibration.
// Beyond what every record promises (record/calibration_record.h):
// - Open makes sure a row can be written (the file, its schema, the write lock within the busy
//   timeout) before anything changes a unit, and applies completions a program left beside the
//   file when it could not get the lock.
// - The name is a file name, never an SQLite URI.
// - Every commit is checked against the name: a file moved, removed or replaced meanwhile is never
//   written through its old name's log; the row goes where the name now points.
// - The log is emptied into the file after each write, so a file moved or copied between two
//   calibrations is whole without its log.
// The file carries its schema version (PRAGMA user_version); opening it brings an older file up
// to date through the steps of a migration table that keep every row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/calibration_record.h"

struct sqlite3;

namespace record {

class SqliteRecord final : public CalibrationRecord {
public:
    static constexpr int kSchemaVersion = 5;
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    // Opens (creating the file when missing, not its folder) for writing; null with the reason.
    static std::unique_ptr<SqliteRecord> Open(const std::string& path, std::string* error,
                                              int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // Opens an existing file for reading only, without changing it: a user who may only read the
    // file and its folder can list it. A file still being created reads as empty.
    static std::unique_ptr<SqliteRecord> OpenForReading(const std::string& path, std::string* error);
    ~SqliteRecord() override;
    SqliteRecord(const SqliteRecord&) = delete;
    SqliteRecord& operator=(const SqliteRecord&) = delete;

    const std::string& Name() const override { return path_; }
    KeepResult Keep(calibration::CalibrationResult* result) override;
    ReadResult LastOfUnit(const std::string& unit, std::optional<calibration::CalibrationResult>* last) override;
    ReadResult Rows(const RowFilter& filter,
                    const std::function<bool(const calibration::CalibrationResult&)>& visit) override;
    int SchemaVersion();

    // The outbox of the shared record (record/postgres/): the rows whose present state the shared
    // record does not hold yet (never forwarded, or forwarded in progress and completed since),
    // oldest first, at most limit of them.
    ReadResult Waiting(std::int64_t limit, const std::function<bool(const calibration::CalibrationResult&)>& visit);
    ReadResult CountWaiting(std::int64_t* count);
    // Notes that the shared record holds each of these rows in the state given (their outcome):
    // all or none. A mark lost (a kill before it) only sends a row again, which changes nothing.
    KeepResult MarkForwarded(const std::vector<const calibration::CalibrationResult*>& rows, const std::string& time);
    // When rows were last forwarded ("" never).
    ReadResult LastForward(std::string* time);

    // Runs inside each write's open transaction, after the row went in and before the commit
    // (the test build holds the program there to kill it).
    void SetInsideTransactionHook(std::function<void()> hook) { insideTransaction_ = std::move(hook); }

    // Where a completion that could not get the lock waits for the next program: beside the file.
    static std::string PendingPath(const std::string& path, const std::string& calibrationId);

private:
    SqliteRecord(sqlite3* db, std::string path, bool writable, int busyTimeoutMs)
        : db_(db), path_(std::move(path)), writable_(writable), busyTimeoutMs_(busyTimeoutMs) {}
    bool UseWriteAheadLog(std::string* error);
    bool Migrate(std::string* error);
    bool Execute(const char* sql, std::string* error);
    // One write in its own transaction; SQLITE_BUSY and the moved check reported apart.
    enum class WriteStatus { kWritten, kBusy, kMoved, kFailed };
    WriteStatus WriteRow(calibration::CalibrationResult* result, std::string* error);
    bool HasMoved();
    KeepResult KeepWhereTheNameNowPoints(calibration::CalibrationResult* result);
    KeepResult Defer(const calibration::CalibrationResult& result, const std::string& why);
    void ApplyPendingCompletions();
    std::string LastError() const;

    sqlite3* db_;
    std::string path_;
    bool writable_;
    int busyTimeoutMs_;
    std::function<void()> insideTransaction_;
};

}  // namespace record
