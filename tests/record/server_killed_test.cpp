// The server killed (SIGKILL of its postmaster) while a station forwards a backlog of 1,000 rows,
// at five different moments: the server holds whole batches only, and after a restart another
// forward leaves exactly the 1,000 rows, each once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "shared_record_fixture.h"

namespace record_test {
namespace {

using calibration::CalibrationResult;
using record::postgres::ForwardReport;
using record::postgres::PostgresRecord;
using record::postgres::ServerError;

constexpr std::size_t kBacklog = 1000;
constexpr std::size_t kBatch = 50;
// Generous real-time bounds on the test's own waits.
constexpr std::uint32_t kWaitMs = 60000;

class ServerKilledTest : public SharedRecordTest {
protected:
    void SetUp() override {
        const auto control = platform::GetEnvironmentVariable("TREVALON_TEST_SERVER_CONTROL");
        const auto folder = platform::GetEnvironmentVariable("TREVALON_TEST_SERVER_DIR");
        ASSERT_TRUE(control && folder) << "run through ctest: the test controls a server of its own";
        control_ = "bash '" + *control + "' ";
        folder_ = "'" + *folder + "'";
        SharedRecordTest::SetUp();
    }
    bool Server(const char* action) { return std::system((control_ + action + " " + folder_).c_str()) == 0; }

    std::string control_;
    std::string folder_;
};

// Forwards the backlog batch by batch, from the first again when done, until a forward fails.
void ForwardUntilItFails(PostgresRecord& record, const std::vector<CalibrationResult>& backlog,
                         std::atomic<bool>* failed) {
    for (;;) {
        for (std::size_t first = 0; first < backlog.size(); first += kBatch) {
            std::vector<const CalibrationResult*> batch;
            for (std::size_t i = first; i < first + kBatch && i < backlog.size(); ++i) batch.push_back(&backlog[i]);
            ServerError error;
            if (!record.Forward(batch, nullptr, &error)) {
                failed->store(true);
                return;
            }
        }
    }
}

TEST_F(ServerKilledTest, KilledDuringAForwardThenForwardedAgainHoldsEachRowOnce) {
    std::vector<CalibrationResult> backlog;
    for (std::size_t i = 0; i < kBacklog; ++i) backlog.push_back(MakeCalibration("A", static_cast<int>(i)));
    std::size_t missedBeforeKill = 0;
    for (std::size_t moment = 0; moment < 5; ++moment) {
        const std::size_t held = moment * kBacklog / 5;  // rows on the server before the kill
        auto station = OpenAs("station_a");
        ASSERT_TRUE(station);
        std::atomic<bool> failed{false};
        std::thread forwarding([&] { ForwardUntilItFails(*station, backlog, &failed); });
        // Until the server holds that many rows and a forward is running on it.
        auto watcher = record::postgres::ServerConnection::Open(As("postgres"), nullptr);
        ASSERT_TRUE(watcher);
        const std::string condition =
            "SELECT (SELECT count(*) FROM trevalon.calibrations) >= " + std::to_string(held) +
            " AND EXISTS (SELECT FROM pg_stat_activity WHERE usename = 'station_a' AND state = 'active'"
            " AND query LIKE '%forward_calibrations%')";
        const std::uint32_t start = platform::GetTickCount();
        bool ready = false;
        while (!ready && platform::GetTickCount() - start < kWaitMs) {
            ServerError error;
            ASSERT_TRUE(watcher->Run(condition, {}, [&](const record::postgres::ServerRow& row) {
                ready = row[0] && row[0][0] == 't';
                return true;
            }, &error)) << error.message;
            if (!ready) platform::Sleep(1);
        }
        watcher.reset();
        ASSERT_TRUE(ready) << "no forward running at moment " << moment;
        ASSERT_TRUE(Server("kill"));
        forwarding.join();
        EXPECT_TRUE(failed.load());
        ASSERT_TRUE(Server("start")) << "the server did not start again";

        const std::size_t kept = std::stoul(Ask("SELECT count(*) FROM trevalon.calibrations"));
        EXPECT_EQ(kept % kBatch, 0u) << "a batch was kept in part at moment " << moment;
        EXPECT_GE(kept, held);
        if (kept < kBacklog) ++missedBeforeKill;

        auto again = OpenAs("station_a");
        ASSERT_TRUE(again);
        ForwardReport report;
        for (std::size_t first = 0; first < kBacklog; first += PostgresRecord::kBatchRows) {
            std::vector<const CalibrationResult*> batch;
            for (std::size_t i = first; i < first + PostgresRecord::kBatchRows && i < kBacklog; ++i) {
                batch.push_back(&backlog[i]);
            }
            ServerError error;
            ASSERT_TRUE(again->Forward(batch, &report, &error)) << error.message;
        }
        EXPECT_EQ(report.delivered.size(), kBacklog);
        EXPECT_EQ(report.added, kBacklog - kept);
        EXPECT_EQ(Ask("SELECT count(*) || ' ' || count(DISTINCT calibration_id) FROM trevalon.calibrations"),
                  std::to_string(kBacklog) + " " + std::to_string(kBacklog));
        if (moment + 1 < 5) Ask("WITH gone AS (DELETE FROM trevalon.calibrations RETURNING 1) SELECT count(*) FROM gone");
    }
    // The first moments come before the whole backlog is on the server.
    EXPECT_GE(missedBeforeKill, 1u);
}

}  // namespace
}  // namespace record_test
