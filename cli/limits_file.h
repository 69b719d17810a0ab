// The limits a measurement is judged against, from the defaults, a limits file (--limits FILE) and
// options: a JSON object, or TOML's "key = value" lines (with # comments), of these keys:
//   max_offset   the largest offset magnitude that may be stored (0 to 83886; default 83886)
//   max_std_dev  the largest standard deviation of a channel, in counts (above 0; default 500)
#pragma once

#include <string>

#include "calibration/offset_limits.h"

namespace cal {

constexpr std::size_t kLimitsFileMaxBytes = 64 * 1024;

// Sets one limit from its text; false with the reason for an unknown key or a value out of range.
bool SetLimit(const std::string& key, const std::string& value, calibration::OffsetLimits* limits,
              std::string* error);
// Reads a limits file's text over *limits; false with the reason (the line, the key).
bool ReadLimitsText(const std::string& text, calibration::OffsetLimits* limits, std::string* error);
// Reads a limits file over *limits; false with the reason (the file, the line, the key).
bool ReadLimitsFile(const std::string& path, calibration::OffsetLimits* limits, std::string* error);

}  // namespace cal
