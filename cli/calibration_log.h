// The record of every calibration: one SQLite file, one row per measure or save, each row written
// in one transaction (write-ahead log), so that a program killed at any point leaves the whole
// row or none. The file carries its schema version (PRAGMA user_version); opening it brings an
// older file up to date through the steps of a migration table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace cal {

struct ChannelRecord {
    std::int32_t offset = 0;
    double standardDeviation = 0.0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool fullScale = false;
};

struct OffsetValues {
    std::int32_t left = 0;
    std::int32_t right = 0;
};

struct CalibrationRow {
    std::int64_t id = 0;  // given by the file
    std::string time;     // UTC, ISO 8601
    std::string station;
    std::string softwareVersion;
    std::string command;  // "measure", "save"
    std::string productName;
    std::string deviceIdentity;
    std::optional<OffsetValues> asFound;
    std::optional<ChannelRecord> measuredLeft;
    std::optional<ChannelRecord> measuredRight;
    std::optional<OffsetValues> asLeft;
    std::string outcome;  // "stored", "measured", or what failed
    std::string detail;
};

class CalibrationLog {
public:
    static constexpr int kSchemaVersion = 1;

    // Opens the file (creating it when missing, not its folder) and brings its schema up to date;
    // null with the reason in error.
    static std::unique_ptr<CalibrationLog> Open(const std::string& path, std::string* error);
    // Opens an existing file for reading only, without changing it.
    static std::unique_ptr<CalibrationLog> OpenForReading(const std::string& path,
                                                          std::string* error);
    ~CalibrationLog();
    CalibrationLog(const CalibrationLog&) = delete;
    CalibrationLog& operator=(const CalibrationLog&) = delete;

    // Appends one row in its own transaction; row.id is not used.
    bool Append(const CalibrationRow& row, std::string* error);
    // The rows at or after since (a prefix of an ISO 8601 time, "" for all), oldest first.
    bool Rows(const std::string& since, std::vector<CalibrationRow>* rows, std::string* error);
    int SchemaVersion();

    // Runs inside Append's open transaction, after the row went in and before the commit (tests
    // hold the program there to kill it).
    void SetInsideTransactionHook(std::function<void()> hook) { insideTransaction_ = std::move(hook); }

private:
    explicit CalibrationLog(sqlite3* db) : db_(db) {}
    bool Migrate(std::string* error);
    bool Execute(const char* sql, std::string* error);
    std::string LastError() const;

    sqlite3* db_;
    std::function<void()> insideTransaction_;
};

}  // namespace cal
