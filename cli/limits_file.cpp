/*
 * Turns the text of a limits file, or a single key and value, into the numbers of
 * calibration::OffsetLimits. ReadLimitsFile loads the bytes, picks JSON or key = value lines by
 * the first character, and both readers pass each pair to SetLimit, the one place that knows the
 * keys and their ranges. Errors travel back up the same way, gaining the line number and then the
 * path.
 */
#include "cli/limits_file.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

#include "device/offset_record.h"
#include "platform/files.h"

namespace cal {
namespace {

constexpr const char* kMaxOffset = "max_offset";
constexpr const char* kMaxStdDev = "max_std_dev";

// Carriage returns count as blanks, so lines that end in CR LF read like the others. Text of
// blanks alone gives an empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The whole text must be digits with an optional minus: "12.5" stops at the point and fails, and
// so does a number too large for 64 bits.
bool ParseWhole(const std::string& text, std::int64_t* value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The classic locale keeps the decimal sign a point whatever the program's locale. fail() is asked
// before peek(), since peeking a stream already at its end sets the fail bit.
bool ParseNumber(const std::string& text, double* value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> *value;
    return !text.empty() && !in.fail() && in.peek() == std::char_traits<char>::eof() && std::isfinite(*value);
}

bool ReadToml(const std::string& text, calibration::OffsetLimits* limits, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // With no # in the line, find gives npos and substr keeps it whole. "max_offset = 500 #
        // counts" becomes "max_offset = 500".
        const std::string content = Trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const std::size_t equals = content.find('=');
        std::string reason;
        if (equals == std::string::npos) reason = "not key = value";
        else if (SetLimit(Trimmed(content.substr(0, equals)), Trimmed(content.substr(equals + 1)), limits, &reason))
            continue;
        *error = "line " + std::to_string(number) + ": " + reason;
        return false;
    }
    return true;
}

bool ReadJson(const std::string& text, calibration::OffsetLimits* limits, std::string* error) {
    // The false turns exceptions off: malformed text comes back as a discarded value.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_number()) {
            *error = key + ": not a number";
            return false;
        }
        // The number goes back to text so that both formats share one check; 500.0 dumps as
        // "500.0", which max_offset refuses as not whole.
        if (!SetLimit(key, value.dump(), limits, error)) return false;
    }
    return true;
}

}  // namespace

bool SetLimit(const std::string& key, const std::string& value, calibration::OffsetLimits* limits,
              std::string* error) {
    if (key == kMaxOffset) {
        std::int64_t offset = 0;
        // The range is checked on the 64-bit value, so the narrowing below cannot change it.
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

bool ReadLimitsFile(const std::string& path, calibration::OffsetLimits* limits, std::string* error) {
    std::vector<std::uint8_t> bytes;
    const platform::FileResult read = platform::ReadRegularFile(path, kLimitsFileMaxBytes, &bytes);
    std::string reason;
    if (!read.ok()) {
        reason = read.detail.empty() ? "cannot be read" : read.detail;
    } else {
        const std::string text(bytes.begin(), bytes.end());
        const std::string start = Trimmed(text);
        // Reading into a copy leaves the caller's limits untouched when a later line fails; keys
        // the file does not name keep the caller's values.
        calibration::OffsetLimits read_limits = *limits;
        const bool ok = !start.empty() && start[0] == '{' ? ReadJson(text, &read_limits, &reason)
                                                          : ReadToml(text, &read_limits, &reason);
        if (ok) {
            *limits = read_limits;
            return true;
        }
    }
    *error = "limits file " + path + ": " + reason;
    return false;
}

}  // namespace cal
