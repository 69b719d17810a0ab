// The recording's summary for the plots: blocks of the whole recording and the window's histogram.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "calibration/offset_measurement.h"
#include "calibration/recording_summary.h"
#include "calibration/traceability.h"

namespace {

// Checks how a recording is condensed for plotting and how a reference's due date is judged.
// StepRecording fills a chosen number of frames of a longer wave, so one helper serves the full
// recording and the short one, and the tests compare the summary with counts that follow from its
// pattern. The left step at frame 96000 falls on a block edge and in the middle of the averaging
// window, which makes the expected blocks and bins exact. The last test needs no recording and
// passes its dates as text.
std::unique_ptr<TWaveData> StepRecording(std::uint32_t length, std::uint32_t recorded) {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    auto recording = std::make_unique<TWaveData>(length, format);
    // Left steps from 10 to 20 at 2 s; right alternates -3 / -1 inside each block.
    for (std::uint32_t i = 0; i < recorded; ++i) {
        recording->SetSample(i < 96000 ? 10 : 20, i, 0);
        recording->SetSample(i % 2 == 0 ? -3 : -1, i, 1);
    }
    return recording;
}

TEST(RecordingSummary, BlocksCoverTheRecordingAndTheHistogramTheWindow) {
    const calibration::RecordingSummary summary = calibration::SummarizeRecording(*StepRecording(192000, 192000));
    EXPECT_EQ(summary.frames, 192000u);
    EXPECT_EQ(summary.framesPerBlock, 480u);
    EXPECT_EQ(summary.windowStart, 24000u);
    EXPECT_EQ(summary.windowEnd, 168000u);
    ASSERT_EQ(summary.channels.size(), 2u);
    const calibration::ChannelSummary& left = summary.channels[0];
    ASSERT_EQ(left.blocks.size(), calibration::kSummaryBlocks);
    // 192000 / 480 gives 400 blocks, so block 199 ends at frame 95999 with the last 10 and block
    // 200 starts at 96000 with the first 20.
    EXPECT_EQ(left.blocks[199].maximum, 10);
    EXPECT_EQ(left.blocks[200].minimum, 20);
    EXPECT_EQ(left.blocks[200].mean, 20.0);
    // Whole-count bins from 10 to 20: half the window in each end bin.
    EXPECT_EQ(left.histogramLow, 10);
    EXPECT_EQ(left.binWidth, 1);
    ASSERT_EQ(left.histogram.size(), 11u);
    EXPECT_EQ(left.histogram.front(), 72000u);
    EXPECT_EQ(left.histogram.back(), 72000u);
    const calibration::ChannelSummary& right = summary.channels[1];
    EXPECT_EQ(right.blocks[7].minimum, -3);
    EXPECT_EQ(right.blocks[7].maximum, -1);
    EXPECT_EQ(right.blocks[7].mean, -2.0);
    // Each of the 144000 window frames must land in one bin, so none is lost at the edges.
    EXPECT_EQ(std::accumulate(right.histogram.begin(), right.histogram.end(), 0u), 144000u);
}

TEST(RecordingSummary, WideSpreadsShareBinsAndAShortRecordingItsFrames) {
    const TWaveFormat format(calibration::kCaptureRate, calibration::kCaptureChannels,
                             calibration::kCaptureBytesPerSample);
    TWaveData recording(192000, format);
    for (std::uint32_t i = 0; i < 192000; ++i) {
        recording.SetSample(static_cast<std::int32_t>(i % 1000), i, 0);
        recording.SetSample(0, i, 1);
    }
    const calibration::RecordingSummary summary = calibration::SummarizeRecording(recording);
    EXPECT_LE(summary.channels[0].histogram.size(), calibration::kHistogramBins);
    // 1000 / 48 is 20.8, rounded up to 21; a width of 20 would need 50 bins.
    EXPECT_EQ(summary.channels[0].binWidth, 21);  // 1000 values in at most 48 bins

    // Only 100 of the 192000 frames are set, and the summary goes by what was recorded: one frame
    // per block, and nothing at frame 24000 where the window starts.
    const calibration::RecordingSummary shortOne = calibration::SummarizeRecording(*StepRecording(192000, 100));
    EXPECT_EQ(shortOne.frames, 100u);
    EXPECT_EQ(shortOne.framesPerBlock, 1u);
    EXPECT_EQ(shortOne.channels[0].blocks.size(), 100u);
    EXPECT_TRUE(shortOne.channels[0].histogram.empty());  // nothing recorded in the window
}

TEST(ReferenceCheck, UsableUpToItsDueDateOverdueFromTheNextDay) {
    const std::vector<calibration::Reference> references = {{"T-1", "plug", "2027-01-04", {}},
                                                            {"F-2", "fixture", "2026-12-31", {}}};
    EXPECT_EQ(calibration::CheckReference(references, "T-1", "2027-01-04").state, calibration::ReferenceState::kUsable);
    const calibration::ReferenceCheck overdue = calibration::CheckReference(references, "F-2", "2027-01-01");
    EXPECT_EQ(overdue.state, calibration::ReferenceState::kOverdue);
    // ASSERT ends the test here, since the next line would otherwise follow a null pointer.
    ASSERT_NE(overdue.reference, nullptr);
    EXPECT_EQ(overdue.reference->dueDate, "2026-12-31");
    EXPECT_EQ(calibration::CheckReference(references, "X", "2027-01-01").state, calibration::ReferenceState::kUnknown);
    EXPECT_TRUE(calibration::IsIsoDate("2027-02-28"));
    EXPECT_FALSE(calibration::IsIsoDate("2027-13-01"));
    EXPECT_FALSE(calibration::IsIsoDate("27-01-01"));
}

}  // namespace
