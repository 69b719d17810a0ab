// What a measurement must meet before its offsets may be stored, and each channel's verdict: the
// offset's magnitude within what the memory keeps (or a tighter limit), no sample at full scale,
// a standard deviation no larger than a limit (a larger one means an input that is not quiet: an
// unterminated input, hum), and the input range confirmed by the device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/offset_statistics.h"
#include "device/offset_record.h"

namespace calibration {

// The simulated device's inputs spread about 23 counts; a quiet real input a little more.
constexpr double kDefaultMaxStandardDeviation = 500.0;

struct OffsetLimits {
    std::int32_t maxOffset = brindle::offset_record::kMagnitudeLimit;  // at most that
    double maxStandardDeviation = kDefaultMaxStandardDeviation;
};

// One value against its limit.
struct LimitCheck {
    std::string name;  // "offset", "std_dev", "full_scale", "range"
    double value = 0.0;
    double limit = 0.0;
    bool pass = false;
};

struct ChannelVerdict {
    bool pass = false;
    std::vector<LimitCheck> checks;
};

ChannelVerdict Judge(const ChannelStatistics& channel, bool rangeConfirmed, const OffsetLimits& limits);

}  // namespace calibration
