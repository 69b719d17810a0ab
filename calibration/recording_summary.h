// A small picture of a recording, enough to draw a certificate's plots without the audio: per
// channel the recording cut into at most kSummaryBlocks blocks of whole frames, each block's
// smallest, largest and mean sample, and a histogram of the evaluation window's samples (the
// samples the offset is the mean of; block means would show the spread of means instead).
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/offset_statistics.h"
#include "signal/wave_data.h"

namespace calibration {

constexpr std::uint32_t kSummaryBlocks = 400;
constexpr std::uint32_t kHistogramBins = 48;

struct SummaryBlock {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    double mean = 0.0;
};

struct ChannelSummary {
    std::vector<SummaryBlock> blocks;  // block i covers frames [i * framesPerBlock, ...)
    // Bin b counts the window's samples in [histogramLow + b * binWidth, ... + binWidth).
    std::int32_t histogramLow = 0;
    std::int32_t binWidth = 1;
    std::vector<std::uint32_t> histogram;
};

struct RecordingSummary {
    std::uint32_t sampleRate = 0;
    std::uint32_t frames = 0;          // frames recorded
    std::uint32_t framesPerBlock = 0;
    std::uint32_t windowStart = 0;     // the evaluation window, in frames
    std::uint32_t windowEnd = 0;
    std::vector<ChannelSummary> channels;  // kOffsetChannels of them; none for an empty recording
};

RecordingSummary SummarizeRecording(const TWaveData& recording);

}  // namespace calibration
