// The record of every calibration: one row per calibration, keyed by its calibration id, holding
// the whole calibration result. The interface says what every kind of record promises; the
// station's own record is an SQLite file (record/sqlite/).
//
// What a record promises:
// - Keep returns kKept only when the row, as given, is durable (committed) where the record's
//   name says it is. A row is whole or absent: a program killed at any moment leaves the last
//   kept state of the row, never a mixture.
// - The first Keep of a calibration adds its row (and sets result->rowId); later ones rewrite the
//   row of the same calibration id.
// - kBusy: another program held the record beyond the busy timeout; nothing was kept by this
//   call. kDeferred: the write could not get the lock, and the state is kept beside the record
//   (atomically, in one file), applied by the next program that opens it: the row is late, not
//   lost. kMoved: the record's name no longer names the file this row went into (moved, removed,
//   replaced meanwhile); the row was written again where the name now points, or kept beside it
//   for the next program, as the detail says. kFailed: nothing was kept; error says why.
// - Readers never change the record; they see whole rows only, oldest first, one row at a time:
//   a reader's memory does not grow with the number of rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calibration/calibration_result.h"

namespace record {

enum class KeepStatus { kKept, kDeferred, kMoved, kBusy, kFailed };

struct KeepResult {
    KeepStatus status = KeepStatus::kFailed;
    std::string error;  // why, for everything but kKept
    bool kept() const { return status == KeepStatus::kKept; }
};

// Which rows a reader takes; an empty field lets every row through.
struct RowFilter {
    std::string since;  // a time prefix (YYYY-MM-DD[THH:MM[:SS]][Z]): rows at or after it
    std::string until;  // a time prefix: rows at or before it (the whole named day, minute, second)
    std::string unit;   // a unit's serial number or unit id
    std::string station;
    std::string operatorName;
    std::optional<calibration::Outcome> outcome;  // as shown (kInterrupted includes rows left in progress)
    std::optional<std::int64_t> limit;            // the newest N of the rows let through, still oldest first
    bool Empty() const;
    // " --since X --serial Y": the filter as the command line names it, for "No calibrations match".
    std::string Describe() const;
};

struct ReadResult {
    bool ok = false;
    std::string error;
};

class CalibrationRecord {
public:
    virtual ~CalibrationRecord() = default;

    // Where the record is, as the user named it (a file's path).
    virtual const std::string& Name() const = 0;
    // Keeps this state of the calibration (see above).
    virtual KeepResult Keep(calibration::CalibrationResult* result) = 0;
    // The newest row of the unit (its serial number or unit id), or none.
    virtual ReadResult LastOfUnit(const std::string& unit, std::optional<calibration::CalibrationResult>* last) = 0;
    // Visits each row the filter lets through, oldest first; visit returns false to stop.
    virtual ReadResult Rows(const RowFilter& filter,
                            const std::function<bool(const calibration::CalibrationResult&)>& visit) = 0;
};

}  // namespace record
