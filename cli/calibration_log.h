// The record of every calibration: one SQLite file, one row per measure or save (write-ahead log).
// A row that changes the device is written before the first write, "in progress" with the values
// to be stored, and completed after the read-back, each in its own transaction: a program killed
// at any point leaves a whole row that says how far it came. The file carries its schema version
// (PRAGMA user_version); opening it brings an older file up to date through the steps of a
// migration table that keep every row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace cal {

// A row's outcome.
constexpr const char* kOutcomeMeasured = "measured";
constexpr const char* kOutcomeStored = "stored";
constexpr const char* kOutcomeFailed = "failed";
constexpr const char* kOutcomeInProgress = "in progress";
// An "in progress" row as history shows it: its program ended before completing it.
constexpr const char* kOutcomeInterrupted = "interrupted";
// A channel's verdict against the limits.
constexpr const char* kVerdictPass = "PASS";
constexpr const char* kVerdictFail = "FAIL";

struct ChannelRecord {
    std::int32_t offset = 0;
    double standardDeviation = 0.0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool fullScale = false;
    std::string verdict;  // kVerdictPass, kVerdictFail, or "" (not judged)
};

struct OffsetValues {
    std::int32_t left = 0;
    std::int32_t right = 0;
};

struct CalibrationRow {
    std::int64_t id = 0;  // given by the file
    std::string time;     // UTC, ISO 8601 (the start, to the second)
    std::string station;
    std::string softwareVersion;
    std::string command;  // "measure", "save"
    std::string productName;
    std::string deviceIdentity;  // the HID interface path: the USB port, not the unit
    std::string serialNumber;    // the unit's USB serial number ("" when it has none)
    std::string operatorName;
    std::string firmware;        // "running", "not running", "" (no device)
    std::optional<std::int32_t> inputRange;  // the range code selected for the measurement
    std::optional<bool> rangeConfirmed;      // the device read back that range
    std::optional<std::int32_t> sampleRate;
    std::optional<std::int64_t> frames;      // frames evaluated
    std::string startTime;  // UTC with milliseconds
    std::string endTime;
    std::optional<OffsetValues> asFound;
    std::optional<ChannelRecord> measuredLeft;
    std::optional<ChannelRecord> measuredRight;
    std::optional<OffsetValues> intended;  // what a store writes (the stored form)
    std::optional<OffsetValues> asLeft;    // read back after a store
    std::string limits;  // JSON: the limits the measurement was judged against
    std::string checks;  // JSON: each value against its limit
    std::string outcome;  // kOutcome...
    std::string detail;
};

// Which rows history lists.
struct RowFilter {
    std::string since;   // a prefix of an ISO 8601 time, "" for all
    std::string serial;  // a unit's serial number, "" for all
};

class CalibrationLog {
public:
    static constexpr int kSchemaVersion = 2;

    // Opens the file (creating it when missing, not its folder), brings its schema up to date and
    // takes the write lock once, so that a file that cannot be written, or is held by another
    // program beyond the busy timeout, fails here, before anything changes a device; null with
    // the reason in error.
    static std::unique_ptr<CalibrationLog> Open(const std::string& path, std::string* error);
    // Opens an existing file for reading only, without changing it; a user who may only read the
    // file and its folder can list it.
    static std::unique_ptr<CalibrationLog> OpenForReading(const std::string& path,
                                                          std::string* error);
    ~CalibrationLog();
    CalibrationLog(const CalibrationLog&) = delete;
    CalibrationLog& operator=(const CalibrationLog&) = delete;

    // Adds the row in its own transaction and gives it its id (row->id).
    bool Insert(CalibrationRow* row, std::string* error);
    // Rewrites the row with row.id in its own transaction.
    bool Update(const CalibrationRow& row, std::string* error);
    // The rows the filter lets through, oldest first.
    bool Rows(const RowFilter& filter, std::vector<CalibrationRow>* rows, std::string* error);
    int SchemaVersion();

    // Runs inside Insert's and Update's open transaction, after the row went in and before the
    // commit (tests hold the program there to kill it).
    void SetInsideTransactionHook(std::function<void()> hook) { insideTransaction_ = std::move(hook); }

private:
    explicit CalibrationLog(sqlite3* db) : db_(db) {}
    bool Migrate(std::string* error);
    bool Execute(const char* sql, std::string* error);
    bool WriteRow(const std::string& sql, const CalibrationRow& row, std::string* error);
    std::string LastError() const;

    sqlite3* db_;
    std::function<void()> insideTransaction_;
};

}  // namespace cal
