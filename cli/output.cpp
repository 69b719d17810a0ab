/*
 * Formats what the program reports: errors, recording progress, the device list, one calibration,
 * and the history as text, JSON or CSV. The Json builders and text helpers turn optional parts of
 * a row into null, an empty field or a dash, so that a value never measured is not mistaken for
 * zero. PrintHistory chooses the format and sends each row through RowJson, PrintCsv or its own
 * text line, all of which show the outcome by way of ShownOutcome. Output goes to the stream the
 * caller passes, and rows are read without being changed.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "calibration/offset_measurement.h"
#include "cli/exit_codes.h"

namespace cal {
namespace {

constexpr int kProgressWidth = 40;

// A row left "in progress" belongs to a program that ended before completing it.
std::string ShownOutcome(const CalibrationRow& row) {
    return row.outcome == kOutcomeInProgress ? kOutcomeInterrupted : row.outcome;
}

Json RowJson(const CalibrationRow& row) {
    // The test is for presence, not for the value: a stored 0 or false is written as such, and
    // null means that nothing was recorded.
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    // Limits and checks are held in the row as JSON text; parsing them nests them as objects
    // instead of printing one escaped string.
    auto parsed = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json::parse(text, nullptr, false); };
    // "measured" becomes an object as soon as one channel is present, with null for the other; it
    // is null itself when both are missing.
    return Json{{"id", row.id},
                {"time", row.time},
                {"start_time", row.startTime},
                {"end_time", row.endTime},
                {"station", row.station},
                {"operator", row.operatorName},
                {"software_version", row.softwareVersion},
                {"command", row.command},
                {"product_name", row.productName},
                {"serial_number", row.serialNumber},
                {"device_identity", row.deviceIdentity},
                {"firmware", row.firmware},
                {"input_range", optional(row.inputRange)},
                {"range_confirmed", optional(row.rangeConfirmed)},
                {"sample_rate", optional(row.sampleRate)},
                {"frames", optional(row.frames)},
                {"limits", parsed(row.limits)},
                {"checks", parsed(row.checks)},
                {"as_found", PairJson(row.asFound)},
                {"measured", row.measuredLeft || row.measuredRight
                                 ? Json{{"left", ChannelJson(row.measuredLeft)},
                                        {"right", ChannelJson(row.measuredRight)}}
                                 : Json(nullptr)},
                {"intended", PairJson(row.intended)},
                {"as_left", PairJson(row.asLeft)},
                {"outcome", ShownOutcome(row)},
                {"detail", row.detail}};
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" jack, left becomes "5"" jack, left". Other text passes unchanged.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsv(std::ostream& out, const std::vector<CalibrationRow>& rows) {
    // The names must stay in the order of the writes below, since nothing else ties a value to its
    // column; a new column needs both. Limits and checks have no column here, only a place in the
    // JSON form.
    out << "id,time,station,software_version,command,product_name,device_identity,serial_number,"
           "operator,firmware,input_range,range_confirmed,sample_rate,frames,start_time,end_time,"
           "verdict_left,verdict_right,intended_left,intended_right,"
           "as_found_left,as_found_right,measured_left,measured_right,std_dev_left,std_dev_right,"
           "min_left,min_right,max_left,max_right,full_scale_left,full_scale_right,"
           "as_left_left,as_left_right,outcome,detail\n";
    for (const CalibrationRow& row : rows) {
        out << row.id << ',' << CsvField(row.time) << ',' << CsvField(row.station) << ','
            << CsvField(row.softwareVersion) << ',' << CsvField(row.command) << ','
            << CsvField(row.productName) << ',' << CsvField(row.deviceIdentity) << ','
            << CsvField(row.serialNumber) << ',' << CsvField(row.operatorName) << ','
            << CsvField(row.firmware) << ',';
        // The comma is written even when the value is missing, which keeps the later fields of the
        // row in their columns.
        auto optional = [&](const auto& value) { out << (value ? std::to_string(*value) : "") << ','; };
        optional(row.inputRange);
        // Three states reach the file: 1 for confirmed, 0 for not confirmed, and an empty field
        // when nothing was recorded.
        optional(row.rangeConfirmed ? std::optional<int>(*row.rangeConfirmed ? 1 : 0) : std::nullopt);
        optional(row.sampleRate);
        optional(row.frames);
        out << CsvField(row.startTime) << ',' << CsvField(row.endTime) << ','
            << CsvField(row.measuredLeft ? row.measuredLeft->verdict : "") << ','
            << CsvField(row.measuredRight ? row.measuredRight->verdict : "") << ',';
        auto pair = [&](const std::optional<OffsetValues>& values) {
            out << (values ? std::to_string(values->left) : "") << ','
                << (values ? std::to_string(values->right) : "") << ',';
        };
        // Intended comes before as found here, as in the header, though the JSON form has them the
        // other way round.
        pair(row.intended);
        pair(row.asFound);
        const ChannelRecord* l = row.measuredLeft ? &*row.measuredLeft : nullptr;
        const ChannelRecord* r = row.measuredRight ? &*row.measuredRight : nullptr;
        // Takes a function that turns a channel into text and writes left, then right. The
        // function is not called for a missing channel, so it may use its argument without a
        // check.
        auto both = [&](auto field) {
            out << (l ? field(*l) : std::string()) << ',' << (r ? field(*r) : std::string()) << ',';
        };
        both([](const ChannelRecord& c) { return std::to_string(c.offset); });
        // Three decimals are kept here, while the JSON form passes on the double itself.
        both([](const ChannelRecord& c) { return Fixed(c.standardDeviation, 3); });
        both([](const ChannelRecord& c) { return std::to_string(c.minimum); });
        both([](const ChannelRecord& c) { return std::to_string(c.maximum); });
        both([](const ChannelRecord& c) { return std::string(c.fullScale ? "1" : "0"); });
        pair(row.asLeft);
        out << CsvField(ShownOutcome(row)) << ',' << CsvField(row.detail) << "\n";
    }
}

}  // namespace

void PrintError(std::ostream& err, const std::string& what) { err << kProgram << ": " << what << "\n"; }

// A missing pair is null and not two zeros, because 0 is a possible offset.
Json PairJson(const std::optional<OffsetValues>& pair) {
    if (!pair) return nullptr;
    return Json{{"left", pair->left}, {"right", pair->right}};
}

// An empty verdict means that the channel was not judged, and becomes null so that a reader need
// not know that convention.
Json ChannelJson(const std::optional<ChannelRecord>& channel) {
    if (!channel) return nullptr;
    return Json{{"offset", channel->offset},
                {"std_dev", channel->standardDeviation},
                {"min", channel->minimum},
                {"max", channel->maximum},
                {"full_scale", channel->fullScale},
                {"verdict", channel->verdict.empty() ? Json(nullptr) : Json(channel->verdict)}};
}

// The last two entries are conditions without a number to set, so they are given as words; their
// keys are the names FailedChecks looks for.
Json LimitsJson(const calibration::OffsetLimits& limits) {
    return Json{{"max_offset", limits.maxOffset},
                {"max_std_dev", limits.maxStandardDeviation},
                {"full_scale", "no sample at full scale"},
                {"range", "confirmed by the device"}};
}

Json ChecksJson(const calibration::ChannelVerdict& verdict) {
    // Starting from an object makes a verdict without checks come out as {} and not null. Checks
    // are keyed by name, so a repeated name would keep the last one.
    Json checks = Json::object();
    for (const calibration::LimitCheck& check : verdict.checks)
        checks[check.name] = Json{{"value", check.value}, {"limit", check.limit}, {"pass", check.pass}};
    return checks;
}

// Joins the failed checks of one channel, with the side named once at the front: max_std_dev at
// 612.5 against 500 plus full scale gives "left max_std_dev 612.50 > 500, reached full scale". The
// text is empty when every check passed.
std::string FailedChecks(const char* side, const calibration::ChannelVerdict& verdict) {
    std::string text;
    for (const calibration::LimitCheck& check : verdict.checks) {
        if (check.pass) continue;
        std::string what;
        if (check.name == "full_scale") what = "reached full scale";
        else if (check.name == "range") what = "input range not confirmed by the device";
        else {
            // snprintf cuts the text at the buffer's size, so a huge value is shortened and does
            // not overrun it. %g prints a limit of 500 without decimals.
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, " %.2f > %g", check.value, check.limit);
            what = check.name + numbers;
        }
        text += (text.empty() ? std::string(side) + " " : std::string(", ")) + what;
    }
    return text;
}

// Rounds to the given number of decimals: 12.3456 with 2 gives "12.35". Results over 63 characters
// are cut.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string PairText(const std::optional<OffsetValues>& pair) {
    if (!pair) return "-";
    return "left " + std::to_string(pair->left) + ", right " + std::to_string(pair->right);
}

// The carriage return puts each call over the bar drawn before, and the flush is needed because no
// newline is written; the caller has to end the line after the last call.
void DrawProgress(std::ostream& err, double seconds) {
    // The clamp keeps both repeat counts from 0 to 40. Without it, a time past the end would make
    // the count of spaces negative, which std::string takes as an enormous length. Halfway
    // through, 20 of the 40 places are filled.
    const double fraction = std::min(1.0, std::max(0.0, seconds / calibration::kRecordingSeconds));
    const int filled = static_cast<int>(fraction * kProgressWidth);
    err << "\rRecording [" << std::string(filled, '#') << std::string(kProgressWidth - filled, ' ')
        << "] " << Fixed(seconds, 1) << " s" << std::flush;
}

// Both "device" and "sound_device" must be present in result, as null or an object: looking up a
// missing key in a const Json is undefined.
void PrintDeviceList(std::ostream& out, const Json& result) {
    if (result["device"].is_null()) {
        out << "Device:        none\n";
    } else {
        const std::string serial = result["device"]["serial_number"].get<std::string>();
        out << "Device:        " << result["device"]["product_name"].get<std::string>() << "\n"
            << "Serial number: " << (serial.empty() ? "none" : serial) << "\n"
            << "Interface:     " << result["device"]["interface"].get<std::string>() << "\n"
            << "Firmware:      " << result["device"]["firmware"].get<std::string>() << "\n";
    }
    if (result["sound_device"].is_null()) {
        out << "Sound device:  none\n";
    } else {
        out << "Sound device:  " << result["sound_device"]["name"].get<std::string>() << " ("
            << result["sound_device"]["driver"].get<std::string>() << ")\n";
    }
}

// Prints a line only for what the row holds, so a run that ended early shows the steps it reached.
void PrintCalibration(std::ostream& out, const CalibrationRow& row, const Json& result) {
    if (!row.productName.empty())
        out << "Device:     " << row.productName << " (serial " << (row.serialNumber.empty() ? "none" : row.serialNumber)
            << ")\n";
    if (row.asFound) out << "As found:   " << PairText(row.asFound) << "\n";
    if (row.measuredLeft && row.measuredRight) {
        // The frame count comes from result and not from the row, so result needs its "measured"
        // object whenever the row has both channels.
        out << "Measured over " << result["measured"]["frames"].get<std::uint32_t>()
            << " frames (0.5 s to 3.5 s):\n";
        // The space after "left" pads it to the length of "right", which lines up the two rows.
        // The pointers refer into row, so nothing is copied.
        const std::pair<const char*, const ChannelRecord*> channels[] = {
            {"left ", &*row.measuredLeft}, {"right", &*row.measuredRight}};
        for (const auto& [name, channel] : channels) {
            out << "  " << name << "  offset " << channel->offset << "  std dev "
                << Fixed(channel->standardDeviation, 2) << "  min " << channel->minimum << "  max "
                << channel->maximum << (channel->fullScale ? "  FULL SCALE" : "")
                << (channel->verdict.empty() ? "" : "  " + channel->verdict) << "\n";
        }
    }
    if (row.asLeft) out << "As left:    " << PairText(row.asLeft) << "\n";
    const Json& record = result["record"];
    // is_object() is tested first, so a null record prints nothing and is not searched for
    // "written".
    if (record.is_object() && record["written"].get<bool>())
        out << "Recorded in " << record["file"].get<std::string>() << "\n";
}

// Prints every row it is given: since and serial do not filter here, they only word the message
// for an empty list.
void PrintHistory(std::ostream& out, HistoryFormat format, const std::string& path,
                  const std::vector<CalibrationRow>& rows, const std::string& since, const std::string& serial) {
    if (format == HistoryFormat::kJson) {
        // Made an array from the start so that an empty history gives "rows": [] and not null.
        Json list = Json::array();
        for (const CalibrationRow& row : rows) list.push_back(RowJson(row));
        out << Json{{"command", "history"}, {"file", path}, {"rows", list},
                    {"exit_code", kExitSuccess}}.dump() << "\n";
        return;
    }
    // Returning here keeps the closing sentences for people out of the CSV; with no rows it is the
    // header line alone.
    if (format == HistoryFormat::kCsv) {
        PrintCsv(out, rows);
        return;
    }
    for (const CalibrationRow& row : rows) {
        out << row.time << "  " << row.command << "  " << ShownOutcome(row) << "  as found "
            << PairText(row.asFound) << "  measured "
            << (row.measuredLeft && row.measuredRight
                    ? PairText(OffsetValues{row.measuredLeft->offset, row.measuredRight->offset})
                    : std::string("-"))
            << "  as left " << PairText(row.asLeft) << "  serial "
            << (row.serialNumber.empty() ? "-" : row.serialNumber) << "  (" << row.station
            << (row.operatorName.empty() ? "" : ", " + row.operatorName) << ")\n";
    }
    // Tells a filter that matched nothing from a record that is empty, and repeats only the
    // filters in use: with serial alone set to A1 it reads "No calibrations match --serial A1 in"
    // and the path.
    if (rows.empty() && (!since.empty() || !serial.empty()))
        out << "No calibrations match" << (since.empty() ? "" : " --since " + since)
            << (serial.empty() ? "" : " --serial " + serial) << " in " << path << "\n";
    else if (rows.empty())
        out << "No calibrations recorded in " << path << "\n";
}

}  // namespace cal
