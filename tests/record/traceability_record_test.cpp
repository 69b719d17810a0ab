// Traceability in the record: the budget, decisions, reference, conditions, kept recording and
// summary survive the SQLite row and the JSON form; a kept recording's hash is the file's (as
// sha256sum computes it), it reads back sample for sample, and a changed byte changes its hash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "calibration/offset_uncertainty.h"
#include "record/kept_recording.h"
#include "record/result_json.h"
#include "record/sqlite/sqlite_record.h"
#include "tests/certificate/simulated_calibration.h"
#include "tests/support/temp_folder.h"

namespace {

// Takes one simulated calibration through the SQLite row and the JSON form, compares each copy
// with the original, and then tests the kept recording on disk. The Traceable fixture builds the
// recording, the result computed from it and a temporary folder anew for each test, so a test may
// alter result_ freely. ExpectSameTraceability takes the value read back first and the written one
// second. It checks the optional parts of traceability on the read side only and dereferences
// those of the written side, which must therefore be filled. A failed ASSERT in it leaves the
// helper, not the calling test.
void ExpectSameTraceability(const calibration::CalibrationResult& read, const calibration::CalibrationResult& written) {
    ASSERT_TRUE(read.traceability);
    const calibration::Traceability& a = *read.traceability;
    const calibration::Traceability& b = *written.traceability;
    EXPECT_EQ(a.procedure, b.procedure);
    EXPECT_EQ(a.procedureVersion, b.procedureVersion);
    EXPECT_EQ(a.rule, b.rule);
    EXPECT_EQ(a.coverageFactor, b.coverageFactor);
    ASSERT_TRUE(a.reference);
    EXPECT_EQ(a.reference->id, b.reference->id);
    EXPECT_EQ(a.reference->dueDate, b.reference->dueDate);
    EXPECT_EQ(a.conditions.temperature, b.conditions.temperature);
    EXPECT_EQ(a.conditions.humidity, b.conditions.humidity);
    ASSERT_TRUE(a.keptRecording);
    EXPECT_EQ(a.keptRecording->file, b.keptRecording->file);
    EXPECT_EQ(a.keptRecording->sha256, b.keptRecording->sha256);
    ASSERT_TRUE(a.summary);
    // The size is asserted, not merely expected, because index 1 is used in the next lines.
    ASSERT_EQ(a.summary->channels.size(), 2u);
    EXPECT_EQ(a.summary->channels[1].blocks.size(), b.summary->channels[1].blocks.size());
    EXPECT_EQ(a.summary->channels[1].histogram, b.summary->channels[1].histogram);
    EXPECT_EQ(a.summary->windowEnd, b.summary->windowEnd);
    for (std::size_t c = 0; c < 2; ++c) {
        const calibration::ChannelResult& x = read.measurement->channels[c];
        const calibration::ChannelResult& y = written.measurement->channels[c];
        ASSERT_TRUE(x.uncertainty);
        EXPECT_EQ(x.decision, y.decision);
        // Doubles may differ here by up to four units in the last place.
        EXPECT_DOUBLE_EQ(x.uncertainty->expanded, y.uncertainty->expanded);
        EXPECT_DOUBLE_EQ(x.uncertainty->autocorrelationTime, y.uncertainty->autocorrelationTime);
        ASSERT_EQ(x.uncertainty->terms.size(), y.uncertainty->terms.size());
        // The term is looked up by name, so this does not check the order of the terms.
        EXPECT_DOUBLE_EQ(x.uncertainty->Term("truncation"), y.uncertainty->Term("truncation"));
    }
}

class Traceable : public ::testing::Test {
protected:
    void SetUp() override {
        recording_ = testsupport::SimulatedRecording();
        result_ = testsupport::SimulatedCalibration(*recording_);
        // No file is written here: the row and the JSON only have to carry the name and the hash
        // as strings, so a short made-up hash will do.
        result_.traceability->keptRecording = calibration::KeptRecording{result_.calibrationId + ".flac", "ab12"};
    }
    std::unique_ptr<TWaveData> recording_;
    calibration::CalibrationResult result_;
    testsupport::TempFolder folder_;
};

TEST_F(Traceable, TheRowAndTheJsonKeepTheBudgetAndTheRest) {
    std::string error;
    auto log = record::SqliteRecord::Open(folder_.File("calibrations.sqlite"), &error);
    ASSERT_NE(log, nullptr) << error;
    // Keep gets a copy through a pointer, so result_ stays the untouched original for both
    // comparisons whatever Keep writes into its argument.
    calibration::CalibrationResult row = result_;
    ASSERT_TRUE(log->Keep(&row).kept());
    std::optional<calibration::CalibrationResult> last;
    ASSERT_TRUE(log->LastOfUnit("LABEL-7", &last).ok);
    ASSERT_TRUE(last);
    ExpectSameTraceability(*last, result_);

    const record::Json json = record::ResultJson(result_);
    EXPECT_EQ(json["traceability"]["rule"], "guarded");
    EXPECT_EQ(json["traceability"]["decision"], "PASS");
    // The index counts from zero: truncation must be the third term in the array.
    EXPECT_EQ(json["traceability"]["channels"]["left"]["uncertainty"]["terms"][2]["name"], "truncation");
    const std::optional<calibration::CalibrationResult> parsed = record::ResultFromJson(json);
    ASSERT_TRUE(parsed);
    ExpectSameTraceability(*parsed, result_);
    // A result without traceability says so.
    result_.traceability.reset();
    EXPECT_TRUE(record::ResultJson(result_)["traceability"].is_null());
}

TEST_F(Traceable, AKeptRecordingReadsBackExactlyAndItsHashIsTheFiles) {
    if (!record::KeptRecordingsAvailable()) GTEST_SKIP() << "this build keeps no recordings";
    calibration::KeptRecording kept;
    std::string error;
    const std::string folder = folder_.File("kept");
    ASSERT_TRUE(record::KeepRecording(*recording_, folder, result_.calibrationId, &kept, &error)) << error;
    EXPECT_EQ(kept.file, result_.calibrationId + ".flac");
    const std::string path = folder + "/" + kept.file;
    // Opening for reading works only if the file exists, so this checks that no .part file is left
    // beside the finished one.
    EXPECT_FALSE(std::ifstream(path + ".part").good());

    // The hash as another program computes it.
    std::array<char, 128> line{};
    // The quotes keep a path with blanks in one piece for the shell.
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The digest comes first in the output, so a long path cut off at 127 characters does no harm.
    ASSERT_NE(fgets(line.data(), static_cast<int>(line.size()), pipe), nullptr);
    pclose(pipe);
    // A SHA-256 is 32 bytes, hence 64 hex digits.
    EXPECT_EQ(std::string(line.data(), 64), kept.sha256);

    const std::unique_ptr<TWaveData> back = record::ReadKeptRecording(path, &error);
    ASSERT_NE(back, nullptr) << error;
    ASSERT_EQ(back->GetPosition(), recording_->GetPosition());
    // Only every 997th frame is compared. The step is prime, so the probes fall at changing places
    // within power-of-two blocks: with 4096 frames, the sixth probe (frame 4985) is at 889 in the
    // second block.
    for (std::uint32_t i = 0; i < back->GetPosition(); i += 997)
        for (std::uint32_t c = 0; c < 2; ++c) ASSERT_EQ(back->GetSample(i, c), recording_->GetSample(i, c)) << i;
    const calibration::OffsetStatistics original = calibration::EvaluateRecording(*recording_);
    const calibration::OffsetStatistics again = calibration::EvaluateRecording(*back);
    const auto u1 = calibration::EstimateOffsetUncertainty(*recording_, original, {});
    const auto u2 = calibration::EstimateOffsetUncertainty(*back, again, {});
    for (std::size_t c = 0; c < 2; ++c) {
        // Exact equality is right here: equal samples taken through the same calculation give
        // equal results, with no rounding to allow for.
        EXPECT_EQ(again.channels[c].offset, original.channels[c].offset);
        EXPECT_EQ(again.channels[c].mean, original.channels[c].mean);
        EXPECT_EQ(u2[c].expanded, u1[c].expanded);
    }

    // One byte changed in the middle of the audio: the hash no longer matches.
    {
        // Opening with both in and out keeps the existing content, where out alone would empty the
        // file. The scope's end closes the stream, so the changed byte is on disk before the file
        // is hashed again.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        file.seekg(size / 2);
        const char byte = static_cast<char>(file.get());
        // Reading moved the shared file position one byte on; seeking back puts the write on the
        // same byte, and a switch from reading to writing needs a seek anyway.
        file.seekp(size / 2);
        // XOR with a nonzero value changes whatever byte is there: 0x00 becomes 0x5A, and 0x5A
        // becomes 0x00.
        file.put(static_cast<char>(byte ^ 0x5A));
    }
    std::string changed;
    ASSERT_TRUE(record::FileSha256(path, &changed, &error)) << error;
    EXPECT_NE(changed, kept.sha256);
}

TEST_F(Traceable, OnlyACalibrationIdNamesAKeptFile) {
    if (!record::KeptRecordingsAvailable()) GTEST_SKIP() << "this build keeps no recordings";
    calibration::KeptRecording kept;
    std::string error;
    EXPECT_FALSE(record::KeepRecording(*recording_, folder_.File("kept"), "../../etc/passwd", &kept, &error));
    // The message is checked too, because a failure for some other reason would also return false.
    EXPECT_NE(error.find("not a calibration id"), std::string::npos) << error;
}

}  // namespace
