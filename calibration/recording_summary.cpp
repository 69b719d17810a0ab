/*
 * Reduces a recording to plot data for each channel: block minima, maxima and means over the
 * recorded frames, and a histogram over the evaluation window alone. SummarizeRecording fixes the
 * frame count, window and block size first, then hands the same figures to Blocks and Histogram
 * for each channel, so the channels share one time axis. An empty recording returns before a block
 * size of 0 could reach Blocks.
 */
#include "calibration/recording_summary.h"

#include <algorithm>

namespace calibration {
namespace {

std::uint32_t RecordedFrames(const TWaveData& recording) {
    return std::min(recording.GetPosition(), recording.GetLength());
}

std::int32_t SampleAt(const TWaveData& recording, std::uint32_t frame, std::uint32_t channel) {
    return static_cast<std::int32_t>(recording.GetSample(frame, channel));
}

// framesPerBlock must be above 0, or the loop would not advance. The last block may be shorter, so
// its mean divides by its own frame count.
std::vector<SummaryBlock> Blocks(const TWaveData& recording, std::uint32_t channel, std::uint32_t frames,
                                 std::uint32_t framesPerBlock) {
    std::vector<SummaryBlock> blocks;
    for (std::uint32_t first = 0; first < frames; first += framesPerBlock) {
        const std::uint32_t last = std::min(frames, first + framesPerBlock);
        SummaryBlock block;
        // Seeded with the block's first sample, as starting from 0 would report a 0 that an
        // all-positive block does not hold.
        block.minimum = block.maximum = SampleAt(recording, first, channel);
        double sum = 0.0;
        for (std::uint32_t i = first; i < last; ++i) {
            const std::int32_t sample = SampleAt(recording, i, channel);
            block.minimum = std::min(block.minimum, sample);
            block.maximum = std::max(block.maximum, sample);
            sum += sample;
        }
        block.mean = sum / static_cast<double>(last - first);
        blocks.push_back(block);
    }
    return blocks;
}

// Whole-count bins over the window's range, wide enough that at most kHistogramBins are needed.
void Histogram(const TWaveData& recording, std::uint32_t channel, std::uint32_t start, std::uint32_t end,
               ChannelSummary* summary) {
    if (end <= start) return;
    std::int64_t low = SampleAt(recording, start, channel);
    std::int64_t high = low;
    for (std::uint32_t i = start; i < end; ++i) {
        low = std::min<std::int64_t>(low, SampleAt(recording, i, channel));
        high = std::max<std::int64_t>(high, SampleAt(recording, i, channel));
    }
    // Both ends count, hence + 1. A span of 100 gives width (100 + 47) / 48 = 3 and (100 + 2) / 3
    // = 34 bins; a constant window gives one bin of width 1.
    const std::int64_t span = high - low + 1;
    const std::int64_t width = (span + kHistogramBins - 1) / kHistogramBins;
    summary->histogramLow = static_cast<std::int32_t>(low);
    summary->binWidth = static_cast<std::int32_t>(width);
    summary->histogram.assign(static_cast<std::size_t>((span + width - 1) / width), 0);
    for (std::uint32_t i = start; i < end; ++i)
        ++summary->histogram[static_cast<std::size_t>((SampleAt(recording, i, channel) - low) / width)];
}

}  // namespace

RecordingSummary SummarizeRecording(const TWaveData& recording) {
    RecordingSummary summary;
    summary.sampleRate = recording.GetFormat().sampleRate;
    summary.frames = RecordedFrames(recording);
    // A recording that stops before the window gets start = end here, which Histogram leaves
    // without bins.
    summary.windowStart = std::min(recording.SecondsToIndex(kEvaluationStart), summary.frames);
    summary.windowEnd = std::min(recording.SecondsToIndex(kEvaluationEnd), summary.frames);
    if (summary.frames == 0) return summary;
    // Rounded up to stay within kSummaryBlocks: 1000 frames give 3 per block and 334 blocks.
    summary.framesPerBlock = (summary.frames + kSummaryBlocks - 1) / kSummaryBlocks;
    for (std::uint32_t channel = 0; channel < kOffsetChannels; ++channel) {
        ChannelSummary channelSummary;
        channelSummary.blocks = Blocks(recording, channel, summary.frames, summary.framesPerBlock);
        Histogram(recording, channel, summary.windowStart, summary.windowEnd, &channelSummary);
        summary.channels.push_back(std::move(channelSummary));
    }
    return summary;
}

}  // namespace calibration
