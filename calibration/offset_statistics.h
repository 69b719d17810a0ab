// What one recording says about each input's DC offset: the mean over the evaluation window
// (0.5 s up to 3.5 s) truncated toward zero to a whole sample step, which is the offset the
// calibration stores, and beside it the spread of the same samples: standard deviation, smallest
// and largest sample, and whether any sample reached the format's full scale.
#pragma once

#include <cstdint>

#include "signal/wave_data.h"

namespace calibration {

constexpr std::uint32_t kOffsetChannels = 2;
// The evaluation window, in seconds of the recording.
constexpr float kEvaluationStart = 0.5f;
constexpr float kEvaluationEnd = 3.5f;

struct ChannelStatistics {
    std::int32_t offset = 0;  // the mean, truncated toward zero (-12.7 gives -12)
    double mean = 0.0;
    double standardDeviation = 0.0;  // of the window's samples about their mean (population)
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool reachedFullScale = false;  // a sample at or beyond the format's largest or smallest value
};

struct OffsetStatistics {
    std::uint32_t frames = 0;  // frames in the window
    ChannelStatistics channels[kOffsetChannels];
    const ChannelStatistics& left() const { return channels[0]; }
    const ChannelStatistics& right() const { return channels[1]; }
};

// The window's frames of recording, whatever of them was recorded (frames never recorded read as
// the buffer's silence, as they always did). An empty window gives all zeros.
OffsetStatistics EvaluateRecording(const TWaveData& recording);

}  // namespace calibration
