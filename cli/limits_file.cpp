/*
 * Turns limit text into an OffsetLimits, whether the text is a JSON object or key = value lines.
 * ReadLimitsFile loads the bytes, ReadLimitsText picks a reader by the first character, and both
 * readers hand each key to SetLimit, so the allowed ranges live in one place. The readers fill a
 * working copy, and the caller's limits change only once the whole text has been accepted. A
 * refusal's reason gains the file's path on its way up.
 */
#include "cli/limits_file.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <vector>

#include "device/offset_record.h"
#include "platform/files.h"

namespace cal {
namespace {

constexpr const char* kMaxOffset = "max_offset";
constexpr const char* kMaxStdDev = "max_std_dev";

// The carriage return is stripped because getline leaves it at the end of a CRLF line. Text of
// nothing but blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A file with no limit in it is refused: an empty or cut-off file must not loosen the test.
bool ExpectSomeLimit(const std::set<std::string>& seen, std::string* error) {
    if (!seen.empty()) return true;
    *error = std::string("no limits in it (") + kMaxOffset + ", " + kMaxStdDev + ")";
    return false;
}

bool ParseWhole(const std::string& text, std::int64_t* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // Comparing end with the end of the text refuses a partial match: "1.5" stops at the point. A
    // number too large for 64 bits comes back as an error.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool ParseNumber(const std::string& text, double* value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> *value;
    // fail() has to be read before peek(): extracting "0.5" runs into the end of the stream, and
    // peek() on a stream in that state sets the fail bit itself.
    return !text.empty() && !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(*value);
}

// A key a file gives twice is refused: which of the two counts would be a guess.
bool FirstTime(std::set<std::string>* seen, const std::string& key, std::string* error) {
    if (seen->insert(key).second) return true;
    *error = key + " is given twice";
    return false;
}

bool ReadToml(const std::string& text, calibration::OffsetLimits* limits, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    std::set<std::string> seen;
    // Blank and comment lines are counted too, so the number in a message is the one an editor
    // shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string content = Trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const std::size_t equals = content.find('=');
        std::string reason;
        // The duplicate test runs before SetLimit, so a repeated key is reported and its second
        // value is not applied. Success continues the loop, which means the error below is reached
        // only with a reason set.
        if (equals == std::string::npos) reason = "not key = value";
        else if (FirstTime(&seen, Trimmed(content.substr(0, equals)), &reason) &&
                 SetLimit(Trimmed(content.substr(0, equals)), Trimmed(content.substr(equals + 1)), limits, &reason))
            continue;
        *error = "line " + std::to_string(number) + ": " + reason;
        return false;
    }
    return ExpectSomeLimit(seen, error);
}

bool ReadJson(const std::string& text, calibration::OffsetLimits* limits, std::string* error) {
    std::set<std::string> seen;
    std::string twice;
    // The parser's own view of the top level's keys: a JSON object keeps only the last of two.
    const nlohmann::json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
        // Depth 1 is the top-level object's own keys; keys of nested objects arrive at a greater
        // depth and are ignored. Only the first repeated key is kept for the message.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() && twice.empty() &&
            !seen.insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        return true;
    };
    // With exceptions turned off, malformed text gives a discarded value, tested next.
    const nlohmann::json object = nlohmann::json::parse(text, noteKeys, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_number()) {
            *error = key + ": not a number";
            return false;
        }
        // The number goes back to text so that SetLimit applies the same rules as for a TOML line:
        // 500.0 becomes "500.0", which is not a whole number for max_offset.
        if (!SetLimit(key, value.dump(), limits, error)) return false;
    }
    if (!twice.empty()) {
        *error = twice + " is given twice";
        return false;
    }
    return ExpectSomeLimit(seen, error);
}

}  // namespace

bool SetLimit(const std::string& key, const std::string& value, calibration::OffsetLimits* limits,
              std::string* error) {
    if (key == kMaxOffset) {
        std::int64_t offset = 0;
        // Parsing in 64 bits lets a value such as 3000000000 be compared and refused here, before
        // the cast to 32 bits could change it.
        if (!ParseWhole(value, &offset) || offset < 0 || offset > brindle::offset_record::kMagnitudeLimit) {
            *error = std::string(kMaxOffset) + " must be a whole number from 0 to " +
                     std::to_string(brindle::offset_record::kMagnitudeLimit) + ": \"" + value + "\"";
            return false;
        }
        limits->maxOffset = static_cast<std::int32_t>(offset);
        return true;
    }
    if (key == kMaxStdDev) {
        double deviation = 0.0;
        if (!ParseNumber(value, &deviation) || deviation <= 0.0) {
            *error = std::string(kMaxStdDev) + " must be a number above 0: \"" + value + "\"";
            return false;
        }
        limits->maxStandardDeviation = deviation;
        return true;
    }
    *error = "unknown limit \"" + key + "\" (" + kMaxOffset + ", " + kMaxStdDev + ")";
    return false;
}

bool ReadLimitsText(const std::string& text, calibration::OffsetLimits* limits, std::string* error) {
    const std::string start = Trimmed(text);
    calibration::OffsetLimits read = *limits;
    // Empty text takes the TOML path, which finds no keys and reports that there are no limits.
    const bool ok = !start.empty() && start[0] == '{' ? ReadJson(text, &read, error) : ReadToml(text, &read, error);
    if (ok) *limits = read;
    return ok;
}

bool ReadLimitsFile(const std::string& path, calibration::OffsetLimits* limits, std::string* error) {
    std::vector<std::uint8_t> bytes;
    const platform::FileResult read = platform::ReadRegularFile(path, kLimitsFileMaxBytes, &bytes);
    std::string reason;
    if (!read.ok()) {
        reason = read.detail.empty() ? "cannot be read" : read.detail;
    } else {
        if (ReadLimitsText(std::string(bytes.begin(), bytes.end()), limits, &reason)) return true;
    }
    *error = "limits file " + path + ": " + reason;
    return false;
}

}  // namespace cal
