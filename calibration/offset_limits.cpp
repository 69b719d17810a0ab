/*
 * Turns one channel's statistics into a verdict by testing four values against their limits and
 * passing when all four hold. Every check stays in the verdict with its value and limit, so a
 * caller can show which one failed.
 */
#include "calibration/offset_limits.h"

#include <cstdlib>

namespace calibration {

ChannelVerdict Judge(const ChannelStatistics& channel, bool rangeConfirmed, const OffsetLimits& limits) {
    ChannelVerdict verdict;
    // The magnitude in double: the most negative offset has no int32 magnitude.
    const double magnitude = std::abs(static_cast<double>(channel.offset));
    // Limits are inclusive: an offset of -500 against a maximum of 500 passes.
    verdict.checks = {
        {"offset", magnitude, static_cast<double>(limits.maxOffset), magnitude <= limits.maxOffset},
        {"std_dev", channel.standardDeviation, limits.maxStandardDeviation,
         channel.standardDeviation <= limits.maxStandardDeviation},
        {"full_scale", channel.reachedFullScale ? 1.0 : 0.0, 0.0, !channel.reachedFullScale},
        {"range", rangeConfirmed ? 1.0 : 0.0, 1.0, rangeConfirmed},
    };
    verdict.pass = true;
    for (const LimitCheck& check : verdict.checks) verdict.pass = verdict.pass && check.pass;
    return verdict;
}

}  // namespace calibration
