/*
 * Renders calibration results, the device list, errors and progress onto streams. Outside strings
 * go through Shown on the way to a terminal and through CsvCell on the way to CSV, while JSON goes
 * through Dump. HistoryPrinter needs Begin, then Row for each result, then End: Begin writes the
 * CSV header or opens a JSON object that End closes. Its row count decides the commas between JSON
 * rows and whether End reports an empty history.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "calibration/offset_measurement.h"
#include "cli/exit_codes.h"
#include "platform/text_safety.h"

namespace cal {
namespace {

using calibration::CalibrationResult;
using calibration::kChannelNames;
using calibration::kOffsetChannels;

constexpr int kProgressWidth = 40;

// The order here is the order in which PrintCsvRow fills its cells, 44 of each. A column added or
// moved here needs the same change there, or the values after it land under the wrong names.
constexpr const char* kCsvColumns[] = {
    "id", "calibration_id", "time", "station", "software_version", "command", "product_name",
    "device_identity", "serial_number", "unit_id", "simulated", "operator", "firmware", "input_range",
    "range_confirmed", "sample_rate", "frames", "start_time", "end_time", "verdict_left", "verdict_right",
    "intended_left", "intended_right", "written_left", "written_right", "as_found_left", "as_found_right",
    "measured_left", "measured_right", "mean_left", "mean_right", "std_dev_left", "std_dev_right",
    "min_left", "min_right", "max_left", "max_right", "full_scale_left", "full_scale_right",
    "as_left_left", "as_left_right", "outcome", "detail", "previous_state",
};

// A plain decimal number ("-1200", "23.125"), which a spreadsheet reads as the number it is.
bool IsPlainNumber(const std::string& text) {
    // A minus is skipped only when something follows it, so a lone "-" reaches the loop and is
    // refused there.
    std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        // A point counts only after a digit and only once, so ".5" and "1.2.3" are refused, as are
        // a plus sign and an exponent.
        if (text[at] >= '0' && text[at] <= '9') digits = true;
        else if (text[at] == '.' && !point && digits) point = true;
        else return false;
    }
    // digits is tested first, which keeps back() from being called on an empty string. A trailing
    // point, as in "5.", is refused here.
    return digits && text.back() != '.';
}

// One CSV cell: a spreadsheet never runs it as a formula, and quotes where CSV needs them.
std::string CsvCell(const std::string& text) {
    const std::string valid = platform::WithReplacementCharacters(text);
    // A negative offset starts with a minus, which a spreadsheet could take for a formula, so
    // plain numbers bypass the neutralising and stay numeric. Text such as "-1+2" is not a plain
    // number and goes through it.
    const std::string cell = IsPlainNumber(valid) ? valid : platform::NeutraliseSpreadsheetCell(valid);
    // Quoting comes last, so that it covers whatever the neutralising put into the cell.
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    // A quote inside a quoted cell is doubled: a,"b becomes "a,""b".
    for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsvHeader(std::ostream& out) {
    bool first = true;
    for (const char* column : kCsvColumns) {
        out << (first ? "" : ",") << column;
        first = false;
    }
    out << "\n";
}

// Builds the row as a list of strings in kCsvColumns order, then escapes and joins them in one
// loop. A missing value still adds its empty cells, because leaving them out would shift the
// columns that follow.
void PrintCsvRow(std::ostream& out, const CalibrationResult& r) {
    std::vector<std::string> cells;
    auto number = [](auto value) { return std::to_string(value); };
    auto pair = [&](const std::optional<calibration::OffsetPair>& values) {
        cells.push_back(values ? number(values->left) : "");
        cells.push_back(values ? number(values->right) : "");
    };
    // Null when nothing was measured; the cells that depend on the measurement test it and stay
    // empty.
    const calibration::MeasurementResult* m = r.measurement ? &*r.measurement : nullptr;
    // Adds one cell per channel, left then right, matching the _left and _right column pairs.
    auto both = [&](auto field) {
        for (std::size_t i = 0; i < kOffsetChannels; ++i) cells.push_back(m ? field(m->channels[i]) : std::string());
    };
    // This assignment replaces the whole vector, so it has to come before the calls that append.
    // The time column keeps the first 19 characters, YYYY-MM-DDTHH:MM:SS, and adds a Z; start_time
    // further on carries the text in full.
    cells = {number(r.rowId), r.calibrationId, r.startTime.substr(0, 19) + "Z", r.station, r.softwareVersion,
             r.command, r.unit.productName, r.unit.deviceIdentity, r.unit.serialNumber, r.unit.unitId,
             r.unit.simulated ? "1" : "0", r.operatorName, r.unit.firmware,
             m ? number(m->inputRange) : "", m ? (m->rangeConfirmed ? "1" : "0") : "", m ? number(m->sampleRate) : "",
             m ? number(m->frames) : "", r.startTime, r.endTime};
    both([](const calibration::ChannelResult& c) { return std::string(calibration::VerdictName(c.verdict)); });
    pair(r.intended);
    cells.push_back(r.written[0] ? "1" : "0");
    cells.push_back(r.written[1] ? "1" : "0");
    pair(r.asFound);
    both([&](const calibration::ChannelResult& c) { return number(c.offset); });
    both([](const calibration::ChannelResult& c) { return Fixed(c.mean, 3); });
    both([](const calibration::ChannelResult& c) { return Fixed(c.standardDeviation, 3); });
    both([&](const calibration::ChannelResult& c) { return number(c.minimum); });
    both([&](const calibration::ChannelResult& c) { return number(c.maximum); });
    both([](const calibration::ChannelResult& c) { return std::string(c.fullScale ? "1" : "0"); });
    pair(r.asLeft);
    cells.push_back(calibration::OutcomeName(r.ShownOutcome()));
    cells.push_back(r.detail);
    cells.push_back(r.previousState);
    bool first = true;
    // Numbers pass through CsvCell as well, so no cell reaches the stream without it.
    for (const std::string& cell : cells) {
        out << (first ? "" : ",") << CsvCell(cell);
        first = false;
    }
    out << "\n";
}

// Which words of a store reached the unit, for people: "left new, right old".
std::string WrittenText(const CalibrationResult& r) {
    // Without an intended pair there was no store to describe, and the flags would misleadingly
    // read as "old".
    if (!r.intended) return "-";
    std::string text;
    for (std::size_t i = 0; i < kOffsetChannels; ++i)
        text += std::string(i == 0 ? "" : ", ") + kChannelNames[i] + (r.written[i] ? " new" : " old");
    return text;
}

void PrintTextRow(std::ostream& out, const CalibrationResult& r) {
    std::optional<calibration::OffsetPair> measured;
    // The two channel offsets are packed into a pair so that PairText prints them in the same form
    // as the found and left values.
    if (r.measurement) measured = calibration::OffsetPair{r.measurement->channels[0].offset, r.measurement->channels[1].offset};
    const std::string& unit = r.unit.RecordedIdentity();
    out << r.startTime.substr(0, 19) << "Z  " << Shown(r.command) << "  " << calibration::OutcomeName(r.ShownOutcome())
        << (r.unit.simulated ? "  SIMULATED" : "") << "  as found " << PairText(r.asFound) << "  measured "
        << PairText(measured) << "  as left " << PairText(r.asLeft);
    // The words written are shown only when a store was intended but did not end as stored, the
    // case where one channel may be new and the other old.
    if (r.intended && r.ShownOutcome() != calibration::Outcome::kStored) out << "  written " << WrittenText(r);
    out << "  serial " << (unit.empty() ? "-" : Shown(unit)) << "  (" << Shown(r.station)
        << (r.operatorName.empty() ? "" : ", " + Shown(r.operatorName)) << ")\n";
}

}  // namespace

// An indent of -1 keeps the document on one line, which the JSON Lines history depends on. The
// replace handler matters because the default one throws on invalid UTF-8.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Shown(const std::string& text) {
    // Invalid bytes are replaced first, so the escaping step works on valid UTF-8.
    return platform::EscapeControlCharacters(platform::WithReplacementCharacters(text));
}

void PrintError(std::ostream& err, const std::string& what) { err << kProgram << ": " << Shown(what) << "\n"; }

std::string Fixed(double value, int decimals) {
    char text[64];
    // snprintf stops at the buffer's size, so a result longer than 63 characters is cut rather
    // than written past the end.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string PairText(const std::optional<calibration::OffsetPair>& pair) {
    if (!pair) return "-";
    return "left " + std::to_string(pair->left) + ", right " + std::to_string(pair->right);
}

void DrawProgress(std::ostream& err, double seconds) {
    // The clamp keeps the count of blanks below from going negative, which would turn into a huge
    // string length. The seconds are printed as given, not clamped.
    const double fraction = std::min(1.0, std::max(0.0, seconds / calibration::kRecordingSeconds));
    // Rounds down, so half the recording fills 20 of the 40 places and the bar is full only at the
    // end.
    const int filled = static_cast<int>(fraction * kProgressWidth);
    // The carriage return redraws over the previous bar. No newline is written, hence the explicit
    // flush.
    err << "\rRecording [" << std::string(filled, '#') << std::string(kProgressWidth - filled, ' ') << "] "
        << Fixed(seconds, 1) << " s" << std::flush;
}

// Needs both "device" and "sound_device" to be present, null when there is none: operator[] on a
// const object does not allow for a missing key.
void PrintDeviceList(std::ostream& out, const Json& result) {
    // A null or other non-string value reads as empty, which is how a missing serial number comes
    // out as "none".
    auto text = [](const Json& value) { return value.is_string() ? Shown(value.get<std::string>()) : std::string(); };
    if (result["device"].is_null()) {
        out << "Device:        none\n";
    } else {
        const std::string serial = text(result["device"]["serial_number"]);
        out << "Device:        " << text(result["device"]["product_name"])
            << (result["device"]["simulated"].get<bool>() ? " (simulated)" : "") << "\n"
            << "Serial number: " << (serial.empty() ? "none" : serial) << "\n"
            << "Interface:     " << text(result["device"]["interface"]) << "\n"
            << "Firmware:      " << text(result["device"]["firmware"]) << "\n";
    }
    if (result["sound_device"].is_null()) {
        out << "Sound device:  none\n";
    } else {
        out << "Sound device:  " << text(result["sound_device"]["name"]) << " (" << text(result["sound_device"]["driver"])
            << ")\n";
    }
}

// Prints only the parts the result holds, so a calibration that ended early shows what was reached
// before it stopped.
void PrintCalibration(std::ostream& out, const CalibrationResult& r, const std::string& recordedIn) {
    if (!r.previousState.empty()) out << "Note:       " << Shown(r.previousState) << "\n";
    if (!r.unit.productName.empty()) {
        const std::string& serial = r.unit.serialNumber;
        out << "Device:     " << Shown(r.unit.productName) << " (serial " << (serial.empty() ? "none" : Shown(serial))
            << (r.unit.unitId.empty() ? "" : ", unit " + Shown(r.unit.unitId)) << ")"
            << (r.unit.simulated ? " SIMULATED" : "") << "\n";
    }
    if (r.asFound) out << "As found:   " << PairText(r.asFound) << "\n";
    if (r.measurement) {
        // The time window in this line is fixed text, not taken from the result, so it has to be
        // kept in step with the window being measured.
        out << "Measured over " << r.measurement->frames << " frames (0.5 s to 3.5 s):\n";
        for (std::size_t i = 0; i < kOffsetChannels; ++i) {
            const calibration::ChannelResult& c = r.measurement->channels[i];
            const std::string verdict = calibration::VerdictName(c.verdict);
            // "left " is padded to the width of "right" so that the offsets line up.
            out << "  " << (i == 0 ? "left " : "right") << "  offset " << c.offset << "  std dev "
                << Fixed(c.standardDeviation, 2) << "  min " << c.minimum << "  max " << c.maximum
                << (c.fullScale ? "  FULL SCALE" : "") << (verdict.empty() ? "" : "  " + verdict) << "\n";
        }
    }
    if (r.asLeft) out << "As left:    " << PairText(r.asLeft) << "\n";
    if (!recordedIn.empty()) out << "Recorded in " << Shown(recordedIn) << "\n";
}

void HistoryPrinter::Begin() {
    if (format_ == HistoryFormat::kCsv) PrintCsvHeader(out_);
    // The object is opened by hand so that rows can be streamed into it; it is not valid JSON
    // until End has run. Dump quotes and escapes the record's name.
    if (format_ == HistoryFormat::kJson)
        out_ << "{\"schema_version\":" << record::kJsonSchemaVersion << ",\"command\":\"history\",\"file\":"
             << Dump(Json(name_)) << ",\"rows\":[";
}

namespace {

// A row as history lists it: the recording's summary (most of a traceable row's bytes, there for
// the certificate's plots) stays in the record.
Json HistoryRowJson(const CalibrationResult& result) {
    if (!result.traceability || !result.traceability->summary) return record::ResultJson(result);
    // The result is const, so the summary is dropped from a copy. Rows without one return above
    // and skip the copying.
    CalibrationResult listed = result;
    listed.traceability->summary.reset();
    return record::ResultJson(listed);
}

}  // namespace

void HistoryPrinter::Row(const CalibrationResult& result, bool waiting) {
    // A lambda, so that the JSON is built only for the two formats that print it.
    auto json = [&] {
        Json row = HistoryRowJson(result);
        // The key is added only for waiting rows; other rows do not have it, rather than holding
        // false.
        if (waiting) row["waiting"] = true;
        return Dump(row);
    };
    switch (format_) {
    case HistoryFormat::kJson:
        // The comma goes before each row but the first, since the last row is not known while
        // streaming.
        out_ << (rows_ == 0 ? "" : ",") << json();
        break;
    case HistoryFormat::kJsonLines:
        out_ << json() << "\n";
        break;
    case HistoryFormat::kCsv:
        PrintCsvRow(out_, result);
        break;
    case HistoryFormat::kText:
        if (waiting) out_ << "(waiting) ";
        PrintTextRow(out_, result);
        break;
    }
    // Counted after printing, because the comma test above needs the number of rows before this
    // one.
    ++rows_;
}

void HistoryPrinter::End(const record::RowFilter& filter) {
    if (format_ == HistoryFormat::kJson) {
        // The exit code is written as success here, so End belongs after a listing that ran to its
        // end.
        out_ << "],\"exit_code\":" << kExitSuccess << "}\n";
        return;
    }
    // Only the text format says that nothing was found; an empty CSV or JSON Lines listing adds
    // nothing.
    if (format_ != HistoryFormat::kText || rows_ != 0) return;
    // Tells an empty record from a filter that matched no row. No space follows "match", so the
    // filter's description has to bring its own.
    if (!filter.Empty())
        out_ << "No calibrations match" << Shown(filter.Describe()) << " in " << Shown(name_) << "\n";
    else
        out_ << "No calibrations recorded in " << Shown(name_) << "\n";
}

}  // namespace cal
