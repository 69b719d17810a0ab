// The shared record against a real server: set-up, forwarding once, completing an in-progress row,
// what a station may not do, and the bounds on every wait.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "record/postgres/calibration_document.h"
#include "shared_record_fixture.h"

namespace record_test {
namespace {

using calibration::CalibrationResult;
using calibration::Outcome;
using record::postgres::ForwardReport;
using record::postgres::PostgresRecord;
using record::postgres::ServerConnection;
using record::postgres::ServerError;

// Time the test's own steps may add to a bound (a busy machine).
constexpr std::uint32_t kSlackMs = 1500;

std::vector<CalibrationResult> ReadAll(PostgresRecord& record, const record::RowFilter& filter = {}) {
    std::vector<CalibrationResult> rows;
    const auto read = record.Rows(filter, [&](const CalibrationResult& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_TRUE(read.ok) << read.error;
    return rows;
}

ForwardReport ForwardOne(PostgresRecord& record, const CalibrationResult& result) {
    ForwardReport report;
    ServerError error;
    EXPECT_TRUE(record.Forward({&result}, &report, &error)) << error.message;
    return report;
}

void ExpectSameCalibration(const CalibrationResult& expected, const CalibrationResult& actual) {
    EXPECT_EQ(expected.calibrationId, actual.calibrationId);
    EXPECT_EQ(expected.startTime, actual.startTime);
    EXPECT_EQ(expected.endTime, actual.endTime);
    EXPECT_EQ(expected.operatorName, actual.operatorName);
    EXPECT_EQ(expected.outcome, actual.outcome);
    EXPECT_EQ(expected.written, actual.written);
    ASSERT_TRUE(actual.measurement);
    EXPECT_EQ(expected.measurement->channels[0].mean, actual.measurement->channels[0].mean);  // exactly
    EXPECT_EQ(expected.measurement->channels[1].mean, actual.measurement->channels[1].mean);
    EXPECT_EQ(expected.asLeft.has_value(), actual.asLeft.has_value());
    // Every other field: the document of each is the same.
    EXPECT_EQ(record::postgres::DocumentOf(expected), record::postgres::DocumentOf(actual));
}

TEST_F(SharedRecordTest, SetupAgainChangesNothingAndKeepsTheRows) {
    auto station = OpenAs("station_a");
    ForwardOne(*station, MakeCalibration("A", 1));
    auto owner = OpenAs("postgres");
    ServerError error;
    ASSERT_TRUE(owner->Setup(&error)) << error.message;
    EXPECT_EQ(Ask("SELECT string_agg(version::text, ',') FROM trevalon.schema_steps"), "1");
    EXPECT_EQ(Ask("SELECT count(*) FROM trevalon.calibrations"), "1");
}

// A later schema keeps what this program uses by name: it forwards and reads on; only its set-up,
// which would take the schema back, is refused.
TEST_F(SharedRecordTest, ANewerSchemaServesTheProgramAndRefusesItsSetup) {
    Ask("INSERT INTO trevalon.schema_steps (version) VALUES (2) RETURNING version");
    auto station = OpenAs("station_a");
    const CalibrationResult result = MakeCalibration("A", 1);
    EXPECT_EQ(ForwardOne(*station, result).added, 1u);
    auto reader = OpenAs("quality");
    EXPECT_EQ(ReadAll(*reader).size(), 1u);
    auto owner = OpenAs("postgres");
    ServerError error;
    EXPECT_FALSE(owner->Setup(&error));
    EXPECT_NE(error.message.find("newer than this file knows"), std::string::npos) << error.message;
}

TEST_F(SharedRecordTest, ADatabaseWithoutTheSharedRecordSaysSo) {
    auto owner = OpenAs("postgres");
    ServerError error;
    ASSERT_TRUE(record::postgres::ServerConnection::Open(As("postgres"), &error)->RunScript(
        "DROP SCHEMA trevalon CASCADE", &error)) << error.message;
    auto station = OpenAs("station_a");
    const CalibrationResult result = MakeCalibration("A", 1);
    EXPECT_FALSE(station->Forward({&result}, nullptr, &error));
    EXPECT_NE(error.message.find("server setup"), std::string::npos) << error.message;
    std::vector<CalibrationResult> rows;
    const auto read = owner->Rows({}, [&](const CalibrationResult& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.find("server setup"), std::string::npos) << read.error;
}

TEST_F(SharedRecordTest, ForwardedTwiceIsHeldOnceFieldByField) {
    auto station = OpenAs("station_a");
    CalibrationResult result = MakeCalibration("A", 7);
    // Text as a station may hold it: control characters, quotes, a backslash, no measurement limits.
    result.detail = std::string("\x1b]0;x\a '\"\\ \u00e9", 13);
    result.limits.reset();
    EXPECT_EQ(ForwardOne(*station, result).added, 1u);
    const ForwardReport again = ForwardOne(*station, result);
    EXPECT_EQ(again.kept, 1u);
    EXPECT_EQ(again.delivered, std::vector<std::string>{result.calibrationId});
    auto reader = OpenAs("quality");
    const auto rows = ReadAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSameCalibration(result, rows[0]);
}

TEST_F(SharedRecordTest, AnInProgressRowIsCompletedAndNeverReopened) {
    auto station = OpenAs("station_a");
    CalibrationResult result = MakeCalibration("A", 3, Outcome::kInProgress);
    result.written = {true, false};
    EXPECT_EQ(ForwardOne(*station, result).added, 1u);
    const CalibrationResult inProgress = result;
    result.outcome = Outcome::kStored;
    result.written = {true, true};
    result.asLeft = result.intended;
    result.endTime = "2027-01-04T03:00:01.000Z";
    EXPECT_EQ(ForwardOne(*station, result).completed, 1u);
    // A late copy of the in-progress state (a retry from before the completion) changes nothing.
    EXPECT_EQ(ForwardOne(*station, inProgress).kept, 1u);
    auto reader = OpenAs("quality");
    const auto rows = ReadAll(*reader);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSameCalibration(result, rows[0]);
    EXPECT_EQ(Ask("SELECT completed_at IS NOT NULL FROM trevalon.calibrations"), "t");
}

TEST_F(SharedRecordTest, AFinalRowIsNotChangedByAnotherFinalState) {
    auto station = OpenAs("station_a");
    CalibrationResult result = MakeCalibration("A", 3, Outcome::kFailed);
    ForwardOne(*station, result);
    CalibrationResult changed = result;
    changed.outcome = Outcome::kStored;
    EXPECT_EQ(ForwardOne(*station, changed).kept, 1u);
    EXPECT_EQ(Ask("SELECT outcome FROM trevalon.calibrations"), "failed");
}

TEST_F(SharedRecordTest, TheServerRefusesWhatAStationMayNotDo) {
    auto station = OpenAs("station_a");
    const CalibrationResult final = MakeCalibration("A", 1);
    CalibrationResult open = MakeCalibration("A", 2, Outcome::kInProgress);
    ForwardOne(*station, final);
    ForwardOne(*station, open);
    const std::string notPermitted = "42501";
    struct Case {
        const char* what;
        std::string login;
        std::string sql;
    } cases[] = {
        {"update a final row", "station_a",
         "UPDATE trevalon.calibrations SET outcome = 'in_progress', completed_at = NULL WHERE calibration_id = '" +
             final.calibrationId + "'"},
        {"update its own in-progress row directly", "station_a",
         "UPDATE trevalon.calibrations SET detail = 'x' WHERE calibration_id = '" + open.calibrationId + "'"},
        {"delete a row", "station_a", "DELETE FROM trevalon.calibrations WHERE calibration_id = '" +
                                          final.calibrationId + "'"},
        {"empty the table", "station_a", "TRUNCATE trevalon.calibrations"},
        {"read the rows", "station_a", "SELECT * FROM trevalon.calibrations"},
        {"change the schema", "station_a", "ALTER TABLE trevalon.calibrations DROP CONSTRAINT outcome_known"},
        {"a reader forwards", "quality", "SELECT trevalon.forward_calibrations('[]')"},
        {"a reader deletes", "quality", "DELETE FROM trevalon.calibrations"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunAs(c.login, c.sql), notPermitted) << c.what;
    }
    EXPECT_EQ(Ask("SELECT count(*) FROM trevalon.calibrations WHERE outcome = 'stored'"), "1");
    EXPECT_EQ(Ask("SELECT count(*) FROM trevalon.calibrations"), "2");
}

TEST_F(SharedRecordTest, AStationCannotCompleteAnotherStationsRow) {
    auto a = OpenAs("station_a");
    CalibrationResult result = MakeCalibration("A", 4, Outcome::kInProgress);
    ForwardOne(*a, result);
    auto b = OpenAs("station_b");
    result.outcome = Outcome::kStored;
    const ForwardReport report = ForwardOne(*b, result);
    EXPECT_EQ(report.notYours, std::vector<std::string>{result.calibrationId});
    EXPECT_TRUE(report.delivered.empty());
    EXPECT_FALSE(b->Keep(&result).kept());
    EXPECT_EQ(Ask("SELECT outcome || ' ' || forwarded_by FROM trevalon.calibrations"), "in_progress station_a");
}

TEST_F(SharedRecordTest, ABatchIsOneTransaction) {
    auto station = OpenAs("station_a");
    std::vector<CalibrationResult> batch;
    for (int i = 0; i < 20; ++i) batch.push_back(MakeCalibration("A", i));
    std::vector<const CalibrationResult*> rows;
    for (const auto& r : batch) rows.push_back(&r);
    // The last row breaks a rule of the table (an outcome it does not know, sent by hand): nothing
    // of the batch is kept.
    ServerError error;
    const std::string bad = "[" + record::postgres::DocumentOf(batch[0]) + "," +
                            [&] {
                                std::string document = record::postgres::DocumentOf(batch[1]);
                                const auto at = document.find("\"stored\"");
                                return document.replace(at, 8, "\"polished\"");
                            }() +
                            "]";
    EXPECT_NE(RunAs("station_a", "SELECT count(*) FROM trevalon.forward_calibrations('" + bad + "')"), "");
    EXPECT_EQ(Ask("SELECT count(*) FROM trevalon.calibrations"), "0");
    ForwardReport report;
    ASSERT_TRUE(station->Forward(rows, &report, &error)) << error.message;
    EXPECT_EQ(report.added, 20u);
    EXPECT_EQ(Ask("SELECT count(*) FROM trevalon.calibrations"), "20");
}

TEST_F(SharedRecordTest, FiltersAndTheNewestFirstLimit) {
    auto station = OpenAs("station_a");
    std::vector<CalibrationResult> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(MakeCalibration(i % 2 ? "A" : "B", i, i == 4 ? Outcome::kInProgress : Outcome::kStored));
    for (const auto& r : rows) ForwardOne(*station, r);
    auto reader = OpenAs("quality");
    record::RowFilter filter;
    filter.station = "A";
    EXPECT_EQ(ReadAll(*reader, filter).size(), 5u);
    filter = {};
    filter.outcome = Outcome::kInterrupted;
    ASSERT_EQ(ReadAll(*reader, filter).size(), 1u);
    filter = {};
    filter.limit = 3;
    const auto newest = ReadAll(*reader, filter);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].startTime, rows[7].startTime);
    EXPECT_EQ(newest[2].startTime, rows[9].startTime);
    filter = {};
    filter.since = "2027-01-04T02:15";
    filter.until = "2027-01-04T02:17";
    EXPECT_EQ(ReadAll(*reader, filter).size(), 3u);
    std::optional<CalibrationResult> last;
    ASSERT_TRUE(reader->LastOfUnit(rows[8].unit.serialNumber, &last).ok);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->calibrationId, rows[8].calibrationId);
}

TEST(ServerConnectionTest, APasswordInTheConnectionStringIsRefusedWithoutQuotingIt) {
    struct Case {
        const char* connection;
        const char* said;  // refused before any connection is tried, saying so
    } cases[] = {
        {"host=/nowhere password=hunter2", ".pgpass"},
        {"postgresql://u:hunter2@localhost/db", ".pgpass"},
        {"host=/nowhere password='hunter2", "not a libpq connection string"},
        {"host=/nowhere password hunter2", "not a libpq connection string"},  // libpq's own text quotes it
    };
    for (const Case& c : cases) {
        ServerError error;
        EXPECT_FALSE(ServerConnection::Open(c.connection, &error)) << c.connection;
        EXPECT_EQ(error.message.find("hunter2"), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(c.said), std::string::npos) << c.connection << ": " << error.message;
    }
}

// A listener on the loopback that accepts every connection and never says a word.
class StalledListener {
public:
    StalledListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 8) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] {
            for (;;) {
                const int peer = ::accept(socket_, nullptr, nullptr);
                if (peer < 0) return;
                peers_.push_back(peer);  // held open, never answered
            }
        });
    }
    ~StalledListener() {
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        accepting_.join();
        for (int peer : peers_) ::close(peer);
    }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
    std::vector<int> peers_;  // the accepting thread's alone until it has ended
    std::thread accepting_;
};

TEST(ServerConnectionTest, AServerThatNeverAnswersEndsTheConnectWithinItsBound) {
    StalledListener listener;
    for (const char* sslmode : {"disable", "prefer", "require"}) {
        ServerError error;
        const std::uint32_t start = platform::GetTickCount();
        auto connection = ServerConnection::Open(
            "host=127.0.0.1 port=" + std::to_string(listener.port()) + " user=x dbname=y sslmode=" + sslmode, &error);
        const std::uint32_t spent = platform::GetTickCount() - start;
        EXPECT_FALSE(connection) << sslmode;
        EXPECT_TRUE(error.timedOut) << sslmode << ": " << error.message;
        EXPECT_GE(spent, record::postgres::kConnectTimeoutMs) << sslmode;
        EXPECT_LE(spent, record::postgres::kConnectTimeoutMs + kSlackMs) << sslmode;
    }
}

TEST_F(SharedRecordTest, AStatementThatRunsOnEndsWithinItsBound) {
    ServerError error;
    auto connection = ServerConnection::Open(As("postgres"), &error);
    ASSERT_TRUE(connection) << error.message;
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_FALSE(connection->Run("SELECT pg_sleep(60)", {}, {}, &error));
    const std::uint32_t spent = platform::GetTickCount() - start;
    EXPECT_LE(spent, record::postgres::kStatementTimeoutMs + kSlackMs) << error.message;
}

}  // namespace
}  // namespace record_test
