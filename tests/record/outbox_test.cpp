// The station's record as the outbox of the shared record: what waits, forwarded once in batches,
// a completion forwarded after its in-progress row, a server that cannot be reached.
#include <gtest/gtest.h>

#include "record/postgres/outbox.h"
#include "shared_record_fixture.h"
#include "tests/support/temp_folder.h"

namespace record_test {
namespace {

using calibration::CalibrationResult;
using calibration::Outcome;
using record::SqliteRecord;
using record::postgres::ForwardWaiting;

class Outbox : public SharedRecordTest {
protected:
    std::unique_ptr<SqliteRecord> Local() {
        std::string error;
        auto local = SqliteRecord::Open(folder_.File("station.sqlite"), &error);
        EXPECT_TRUE(local) << error;
        return local;
    }
    void KeepLocally(SqliteRecord& local, std::vector<CalibrationResult>* rows, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            CalibrationResult row = MakeCalibration("A", static_cast<int>(rows->size()));
            row.rowId = 0;
            ASSERT_TRUE(local.Keep(&row).kept());
            rows->push_back(row);
        }
    }
    std::int64_t Waiting(SqliteRecord& local) {
        std::int64_t count = -1;
        EXPECT_TRUE(local.CountWaiting(&count).ok);
        return count;
    }
    testsupport::TempFolder folder_;
};

TEST_F(Outbox, TheBacklogIsForwardedOnceInBatches) {
    auto local = Local();
    std::vector<CalibrationResult> rows;
    KeepLocally(*local, &rows, record::postgres::PostgresRecord::kBatchRows + 20);
    EXPECT_EQ(Waiting(*local), static_cast<std::int64_t>(rows.size()));
    auto server = OpenAs("station_a");
    // One batch only (as after a command): the rest keeps waiting.
    auto first = ForwardWaiting(*local, *server, 1);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.report.added, record::postgres::PostgresRecord::kBatchRows);
    EXPECT_EQ(first.waiting, 20);
    std::vector<std::int64_t> progress;
    auto rest = ForwardWaiting(*local, *server, 0, [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, 20);
        progress.push_back(done);
    });
    ASSERT_TRUE(rest.ok) << rest.error;
    EXPECT_EQ(rest.report.added, 20u);
    EXPECT_EQ(progress, std::vector<std::int64_t>{20});
    EXPECT_EQ(rest.waiting, 0);
    // Nothing waits: nothing is sent again.
    auto again = ForwardWaiting(*local, *server, 0);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.report.delivered.empty());
    EXPECT_EQ(Ask("SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations"),
              std::to_string(rows.size()) + " " + std::to_string(rows.size()));
    std::string last;
    ASSERT_TRUE(local->LastForward(&last).ok);
    EXPECT_EQ(last.size(), std::string("2027-01-04T03:00:00.000Z").size()) << last;
}

TEST_F(Outbox, ACompletionWaitsAgainAndCompletesTheServersRow) {
    auto local = Local();
    CalibrationResult row = MakeCalibration("A", 1, Outcome::kInProgress);
    row.rowId = 0;
    ASSERT_TRUE(local->Keep(&row).kept());
    auto server = OpenAs("station_a");
    ASSERT_TRUE(ForwardWaiting(*local, *server, 0).ok);
    EXPECT_EQ(Waiting(*local), 0);
    row.outcome = Outcome::kStored;
    row.written = {true, true};
    ASSERT_TRUE(local->Keep(&row).kept());
    EXPECT_EQ(Waiting(*local), 1);
    const auto completed = ForwardWaiting(*local, *server, 0);
    ASSERT_TRUE(completed.ok) << completed.error;
    EXPECT_EQ(completed.report.completed, 1u);
    EXPECT_EQ(Ask("SELECT outcome FROM trevalon.calibrations"), "stored");
}

TEST_F(Outbox, AnotherLoginsRowKeepsWaitingAndIsReported) {
    CalibrationResult theirs = MakeCalibration("B", 1, Outcome::kInProgress);
    auto b = OpenAs("station_b");
    ASSERT_TRUE(b->Keep(&theirs).kept());
    auto local = Local();
    theirs.rowId = 0;
    ASSERT_TRUE(local->Keep(&theirs).kept());
    std::vector<CalibrationResult> rows;
    KeepLocally(*local, &rows, 3);
    auto server = OpenAs("station_a");
    const auto forwarded = ForwardWaiting(*local, *server, 0);
    EXPECT_FALSE(forwarded.ok);
    EXPECT_TRUE(forwarded.serverFailed);
    EXPECT_EQ(forwarded.report.added, 3u);
    EXPECT_EQ(forwarded.waiting, 1);
    EXPECT_NE(forwarded.error.find(theirs.calibrationId), std::string::npos) << forwarded.error;
}

}  // namespace
}  // namespace record_test
