#include "calibration/offset_statistics.h"

#include <cmath>

namespace calibration {
namespace {

// The mean of a sum over count frames, truncated toward zero to a whole sample step.
std::int32_t TruncatedMean(double sum, std::uint32_t count) {
    if (count == 0) return 0;
    return static_cast<std::int32_t>(sum / static_cast<double>(count));
}

}  // namespace

OffsetStatistics EvaluateRecording(const TWaveData& recording) {
    OffsetStatistics result;
    const std::uint32_t start = recording.SecondsToIndex(kEvaluationStart);
    const std::uint32_t end = recording.SecondsToIndex(kEvaluationEnd);
    const std::uint32_t count = end > start ? end - start : 0;
    result.frames = count;
    if (count == 0) return result;
    const TWaveFormat& format = recording.GetFormat();
    for (std::uint32_t channel = 0; channel < kOffsetChannels; ++channel) {
        ChannelStatistics& stats = result.channels[channel];
        // The offset's sum runs in frame order in double precision: the stored number must not
        // depend on how the spread is computed beside it.
        double sum = 0.0;
        stats.minimum = static_cast<std::int32_t>(recording.GetSample(start, channel));
        stats.maximum = stats.minimum;
        for (std::uint32_t i = start; i < end; ++i) {
            const float sample = recording.GetSample(i, channel);
            sum += static_cast<double>(sample);
            const auto value = static_cast<std::int32_t>(sample);
            if (value < stats.minimum) stats.minimum = value;
            if (value > stats.maximum) stats.maximum = value;
        }
        stats.offset = TruncatedMean(sum, count);
        stats.mean = sum / static_cast<double>(count);
        double squares = 0.0;
        for (std::uint32_t i = start; i < end; ++i) {
            const double deviation = static_cast<double>(recording.GetSample(i, channel)) - stats.mean;
            squares += deviation * deviation;
        }
        stats.standardDeviation = std::sqrt(squares / static_cast<double>(count));
        stats.reachedFullScale = stats.maximum >= format.maxValue || stats.minimum <= format.minValue;
    }
    return result;
}

}  // namespace calibration
