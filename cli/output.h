// What trevalon-cal prints: every calibration rendered from its one result value (text for people,
// its JSON object, a CSV line), the history as a stream of rows, the progress bar and the error
// line. Text from outside (names, serial numbers, a driver's words) is shown safely: JSON with
// invalid bytes replaced, text and CSV with control characters escaped.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

#include "calibration/calibration_result.h"
#include "record/calibration_record.h"
#include "record/result_json.h"

namespace cal {

using Json = record::Json;

constexpr const char* kProgram = "trevalon-cal";

// One JSON document on one line; bytes that are not UTF-8 are shown as U+FFFD.
std::string Dump(const Json& json);
// Text from outside for a person's terminal: control characters and invalid bytes made visible.
std::string Shown(const std::string& text);

// "trevalon-cal: what" on its own line.
void PrintError(std::ostream& err, const std::string& what);

std::string Fixed(double value, int decimals);
// "left 12, right -3", or "-" for none.
std::string PairText(const std::optional<calibration::OffsetPair>& pair);

// The progress bar of a recording, redrawn in place on err.
void DrawProgress(std::ostream& err, double seconds);

// What list prints for people, from its result object.
void PrintDeviceList(std::ostream& out, const Json& result);
// What measure and save print for people; recordedIn names the record when the row is in it.
void PrintCalibration(std::ostream& out, const calibration::CalibrationResult& result, const std::string& recordedIn);

// The history, row by row as the record gives them: memory does not grow with the rows.
enum class HistoryFormat { kText, kCsv, kJson, kJsonLines };
class HistoryPrinter {
public:
    HistoryPrinter(std::ostream& out, HistoryFormat format, std::string recordName)
        : out_(out), format_(format), name_(std::move(recordName)) {}
    void Begin();
    // waiting: a row the station has and the shared record does not yet (history --server).
    void Row(const calibration::CalibrationResult& result, bool waiting = false);
    // After the last row; filter is what the rows were read with, for "No calibrations match".
    void End(const record::RowFilter& filter);

private:
    std::ostream& out_;
    HistoryFormat format_;
    std::string name_;
    std::int64_t rows_ = 0;
};

}  // namespace cal
