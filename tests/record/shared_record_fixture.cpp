/*
 * Gives each shared record test a PostgreSQL database of its own and calibrations to put in it.
 * SetUp takes the server from TREVALON_TEST_SERVER, creates the database and the logins over an
 * administrative connection, has the record's Setup run as postgres, then grants the logins their
 * roles; TearDown drops the database again. The tests share server_ and database_, from which As
 * builds the connection string that OpenAs, RunAs and Ask use. RunAs reports a failure as its
 * answer, while Ask and OpenAs turn one into a test failure.
 */
#include "shared_record_fixture.h"

#include <unistd.h>

#include <atomic>
#include <random>

#include "platform/environment.h"

namespace record_test {
namespace {

using record::postgres::ServerConnection;
using record::postgres::ServerError;

std::atomic<int> databases{0};

std::string AskOn(ServerConnection& connection, const std::string& sql) {
    std::string answer;
    ServerError error;
    const bool ok = connection.Run(sql, {}, [&](const record::postgres::ServerRow& row) {
        // A null field becomes the text NULL. Each row overwrites the one before, so the last row
        // seen is the answer, and a statement without rows gives an empty string.
        answer = row[0] ? row[0] : "NULL";
        return true;
    }, &error);
    EXPECT_TRUE(ok) << sql << ": " << error.message;
    return answer;
}

std::unique_ptr<ServerConnection> Connect(const std::string& connection) {
    ServerError error;
    auto opened = ServerConnection::Open(connection, &error);
    EXPECT_TRUE(opened) << error.message;
    return opened;
}

}  // namespace

std::string NewId() {
    static std::mt19937_64 generator{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    // The fixed 4 and 8 are the version and variant digits of a random UUID; the loop replaces
    // just the x places.
    std::string id = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
    for (char& c : id) {
        if (c == 'x') c = digits[generator() % 16];
    }
    return id;
}

calibration::CalibrationResult MakeCalibration(const std::string& station, int number, calibration::Outcome outcome) {
    calibration::CalibrationResult r;
    r.calibrationId = NewId();
    r.rowId = number;
    r.command = "save";
    r.unit.productName = "Trevalon-200";
    // Numbers seven apart share a unit: 1 and 8 both give TV2-1001.
    r.unit.serialNumber = "TV2-" + std::to_string(1000 + number % 7);
    r.unit.deviceIdentity = "1-2:1.3";
    r.unit.firmware = "running";
    r.unit.simulated = true;
    r.station = station;
    r.operatorName = "Zoë";
    r.softwareVersion = "1.1.0";
    // Starting at 10 keeps the minutes at two digits for numbers from 0 up: 63 gives
    // 02:23:03.125Z.
    r.startTime = "2027-01-04T02:" + std::to_string(10 + number % 50) + ":0" + std::to_string(number % 10) + ".125Z";
    r.endTime = outcome == calibration::Outcome::kInProgress ? "" : "2027-01-04T03:00:00.250Z";
    r.limits = calibration::OffsetLimits{8000, 250.5};
    calibration::MeasurementResult m;
    m.inputRange = 2;
    m.rangeConfirmed = true;
    m.sampleRate = 48000;
    m.frames = 192000;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        auto& c = m.channels[channel];
        c.mean = channel == 0 ? -1200.4567890123456 : 3399.000000000001;
        c.offset = channel == 0 ? -1200 : 3399;
        c.standardDeviation = 23.1 + number;
        c.minimum = -1300;
        c.maximum = 3500;
        c.fullScale = false;
        // The passes and the verdict are fixed, not computed. The deviation is 23.1 plus number,
        // so it stays within its limit of 250.5 up to number 227.
        c.checks = {{"offset", static_cast<double>(c.offset), 8000, true}, {"std_dev", c.standardDeviation, 250.5, true}};
        c.verdict = calibration::Verdict::kPass;
    }
    r.measurement = m;
    r.asFound = calibration::OffsetPair{0, 0};
    r.intended = calibration::OffsetPair{-1200, 3399};
    const bool stored = outcome == calibration::Outcome::kStored;
    if (stored) r.asLeft = calibration::OffsetPair{-1200, 3399};
    // Stored gives both words written, measured neither, and each other outcome the first alone,
    // which is a half-written unit.
    r.written = {outcome != calibration::Outcome::kMeasured, stored};
    r.outcome = outcome;
    r.detail = stored ? "stored and read back" : "";
    return r;
}

void SharedRecordTest::SetUp() {
    const auto server = platform::GetEnvironmentVariable("TREVALON_TEST_SERVER");
    ASSERT_TRUE(server && !server->empty())
        << "no test server: run through ctest, or scripts/lib/test-postgres.sh run build/test-servers PROGRAM";
    server_ = *server;
    // The process id keeps test programs running side by side apart, and the counter does so for
    // the tests within one program.
    database_ = "trevalon_test_" + std::to_string(::getpid()) + "_" + std::to_string(databases++);
    auto admin = Connect(server_);
    ASSERT_TRUE(admin);
    AskOn(*admin, "CREATE DATABASE " + database_);
    for (const char* login : {"station_a", "station_b", "quality"}) {
        // Roles belong to the whole server and outlive a test's database, so a later test finds
        // them there already. Two programs creating one at the same moment can meet
        // unique_violation instead, and both cases are let pass.
        AskOn(*admin, std::string("DO $$ BEGIN CREATE ROLE ") + login +
                          " LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
    }
    auto owner = OpenAs("postgres");
    ASSERT_TRUE(owner);
    ServerError error;
    ASSERT_TRUE(owner->Setup(&error)) << error.message;
    auto grants = Connect(As("postgres"));
    ASSERT_TRUE(grants);
    AskOn(*grants, "GRANT trevalon_station TO station_a, station_b");
    AskOn(*grants, "GRANT trevalon_reader TO quality");
}

void SharedRecordTest::TearDown() {
    // GoogleTest calls TearDown even when SetUp stopped at an assertion, so the names may still be
    // empty.
    if (database_.empty() || server_.empty()) return;
    auto admin = Connect(server_);
    // Goes through server_ because a session cannot drop the database it is connected to. FORCE
    // ends sessions a test left open, which would otherwise block the drop.
    if (admin) AskOn(*admin, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
}

std::string SharedRecordTest::As(const std::string& login) const {
    // The settings are appended after a space, so server_ has to be in the keyword=value form.
    return server_ + " dbname=" + database_ + " user=" + login;
}

std::unique_ptr<record::postgres::PostgresRecord> SharedRecordTest::OpenAs(const std::string& login) {
    ServerError error;
    auto opened = record::postgres::PostgresRecord::Open(As(login), &error);
    EXPECT_TRUE(opened) << error.message;
    return opened;
}

std::string SharedRecordTest::RunAs(const std::string& login, const std::string& sql) {
    auto connection = Connect(As(login));
    if (!connection) return "no connection";
    ServerError error;
    if (connection->Run(sql, {}, {}, &error)) return "";
    return error.sqlState.empty() ? "no SQLSTATE: " + error.message : error.sqlState;
}

std::string SharedRecordTest::Ask(const std::string& sql) {
    auto connection = Connect(As("postgres"));
    return connection ? AskOn(*connection, sql) : "";
}

}  // namespace record_test
