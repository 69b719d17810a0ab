// What trevalon-cal prints: the result objects of --json, the text for people, the history as
// text, CSV or JSON, the progress bar and the error line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "calibration/offset_limits.h"
#include "cli/calibration_log.h"

namespace cal {

using Json = nlohmann::ordered_json;

constexpr const char* kProgram = "trevalon-cal";

// "trevalon-cal: what" on its own line.
void PrintError(std::ostream& err, const std::string& what);

Json PairJson(const std::optional<OffsetValues>& pair);
Json ChannelJson(const std::optional<ChannelRecord>& channel);
Json LimitsJson(const calibration::OffsetLimits& limits);
// Each check of a channel's verdict: its value, limit and pass.
Json ChecksJson(const calibration::ChannelVerdict& verdict);
// What failed on one channel, for the error line: "left std_dev 2893.10 > 500".
std::string FailedChecks(const char* side, const calibration::ChannelVerdict& verdict);

std::string Fixed(double value, int decimals);
// "left 12, right -3", or "-" for none.
std::string PairText(const std::optional<OffsetValues>& pair);

// The progress bar of a recording, redrawn in place on err.
void DrawProgress(std::ostream& err, double seconds);

// What list prints for people, from its result object.
void PrintDeviceList(std::ostream& out, const Json& result);
// What measure and save print for people.
void PrintCalibration(std::ostream& out, const CalibrationRow& row, const Json& result);

// The history of the record's file path: JSON, CSV or a line per row; since and serial are the
// filters it was read with, for the line that says nothing matched.
enum class HistoryFormat { kText, kCsv, kJson };
void PrintHistory(std::ostream& out, HistoryFormat format, const std::string& path,
                  const std::vector<CalibrationRow>& rows, const std::string& since, const std::string& serial);

}  // namespace cal
