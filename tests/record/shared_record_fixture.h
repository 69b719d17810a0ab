// A database of its own on the test server for each test, made by its owner with `server setup`,
// and three logins: two stations and a reader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calibration/calibration_result.h"
#include "record/postgres/postgres_record.h"
#include "record/postgres/server_connection.h"

namespace record_test {

// A calibration as a station makes one, whole: measured, judged, stored.
calibration::CalibrationResult MakeCalibration(const std::string& station, int number,
                                               calibration::Outcome outcome = calibration::Outcome::kStored);
std::string NewId();

class SharedRecordTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The connection string of this test's database as that login.
    std::string As(const std::string& login) const;
    std::unique_ptr<record::postgres::PostgresRecord> OpenAs(const std::string& login);
    // Runs a statement as that login; the SQLSTATE of its failure, "" when it succeeded.
    std::string RunAs(const std::string& login, const std::string& sql);
    // The first field of the statement's one row, as the database's owner.
    std::string Ask(const std::string& sql);

    std::string server_;
    std::string database_;
};

}  // namespace record_test
