// The calibration record: the schema a new file gets, the migration of older files, rows written
// and read back, files that are not a record or cannot be written.
#include <gtest/gtest.h>

#include <ostream>

#include <sqlite3.h>

#include <vector>

#include "cli/calibration_log.h"
#include "tests/cli/temp_folder.h"

namespace {

using cal::CalibrationLog;
using cal::CalibrationRow;

// Runs one statement on the file directly and gives the first column of every row as text.
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    // Failures here are not reported: if the open or the prepare fails, the result is an empty
    // vector, which then differs from the non-empty vector a caller expects.
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    // The flags leave out SQLITE_OPEN_CREATE, so a missing file makes the open fail instead of
    // being created. A test that builds a file through this helper has to write an empty one
    // first.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // SQLite compiles only the first statement of the text and the rest is ignored, so a setup
        // of several statements needs one call for each.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            // Stepping is also what runs a statement that gives no rows, such as CREATE or INSERT.
            // An error ends the loop just as the normal end does.
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                // The text pointer is null for an SQL NULL and is valid only until the next step,
                // so the value is copied into a string at once.
                values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        // The statement has to be finalized first, because sqlite3_close refuses to close a
        // connection that still has one.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
}

// Takes the row by value because Insert writes the new id into the row it is given. Here that id
// is lost with the copy; a test that needs it calls Insert itself.
bool Append(CalibrationLog& log, CalibrationRow row, std::string* error) { return log.Insert(&row, error); }

// A row with each optional value group of a measurement filled except the intended offsets. Left
// and right differ in sign, verdict and full-scale flag, so swapped channels or a lost sign show
// up when the row is read back.
CalibrationRow MeasuredRow(const std::string& time) {
    CalibrationRow row;
    row.time = time;
    row.station = "bench-3";
    row.softwareVersion = "1.0.0";
    row.command = "measure";
    row.productName = "Trevalon-200";
    row.deviceIdentity = "\\\\?\\hid#vid_20b1&pid_2027";
    row.asFound = cal::OffsetValues{0, -1};
    row.measuredLeft = cal::ChannelRecord{-1199, 23.4, -1240, -1160, false, cal::kVerdictPass};
    row.measuredRight = cal::ChannelRecord{3400, 23.3, 3360, 8388607, true, cal::kVerdictFail};
    row.asLeft = cal::OffsetValues{-1199, 3400};
    row.outcome = "stored";
    // Quotes, a semicolon and a comment marker would end or change the statement if this text were
    // pasted into SQL. It must come back unchanged.
    row.detail = "it's \"quoted\"; DROP TABLE calibrations; --";
    return row;
}

// Each test gets a fixture of its own, so it starts with a fresh folder and no record file.
class Record : public ::testing::Test {
protected:
    // A failed open is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. Callers therefore still check for null before they use the log.
    std::unique_ptr<CalibrationLog> Open() {
        std::string error;
        auto log = CalibrationLog::Open(path, &error);
        EXPECT_NE(log, nullptr) << error;
        return log;
    }

    testsupport::TempFolder folder;
    // Initialized from folder, so it must stay declared after it.
    const std::string path = folder.File("calibrations.sqlite");
};

TEST_F(Record, ANewFileHasTheSchemaAtVersionTwoInWalMode) {
    // The returned log is a temporary that is destroyed at the end of this statement, so the file
    // is closed again before it is queried directly.
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"2"});
    // WAL mode is stored in the database file, so this separate connection sees it too.
    EXPECT_EQ(Query(path, "PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    // The order counts, since the vectors are compared element by element. The first 23 names, up
    // to detail, are the version 1 columns; the 15 from serial_number on came with version 2.
    const std::vector<std::string> columns = {
        "id", "time", "station", "software_version", "command", "product_name", "device_identity",
        "as_found_left", "as_found_right", "measured_left", "measured_right", "std_dev_left",
        "std_dev_right", "min_left", "min_right", "max_left", "max_right", "full_scale_left",
        "full_scale_right", "as_left_left", "as_left_right", "outcome", "detail", "serial_number",
        "operator", "firmware", "input_range", "range_confirmed", "sample_rate", "frames",
        "start_time", "end_time", "intended_left", "intended_right", "verdict_left",
        "verdict_right", "limits", "checks"};
    EXPECT_EQ(Query(path, "SELECT name FROM pragma_table_info('calibrations');"), columns);
}

TEST_F(Record, RowsComeBackAsWrittenWithTheirGapsAndTextTakenAsText) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    // The optional parts stay unset, as for a run that found no device.
    CalibrationRow failed;
    failed.time = "2026-12-15T09:00:00Z";
    failed.station = "bench-3";
    failed.softwareVersion = "1.0.0";
    failed.command = "measure";
    failed.outcome = "failed";
    failed.detail = "no Trevalon-200 found";
    std::string error;
    ASSERT_TRUE(log->Insert(&failed, &error)) << error;
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:30Z"), &error)) << error;

    std::vector<CalibrationRow> rows;
    ASSERT_TRUE(log->Rows({}, &rows, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    // Values that were never measured must come back as absent, not as offsets of 0, which would
    // be valid readings.
    EXPECT_FALSE(rows[0].asFound);
    EXPECT_FALSE(rows[0].measuredLeft);
    EXPECT_FALSE(rows[0].asLeft);
    EXPECT_EQ(rows[0].detail, "no Trevalon-200 found");
    const CalibrationRow expected = MeasuredRow("2026-12-15T10:00:30Z");
    const CalibrationRow& got = rows[1];
    EXPECT_EQ(got.detail, expected.detail);
    EXPECT_EQ(got.deviceIdentity, expected.deviceIdentity);
    EXPECT_EQ(got.asFound->right, -1);
    EXPECT_EQ(got.measuredLeft->offset, -1199);
    EXPECT_DOUBLE_EQ(got.measuredLeft->standardDeviation, 23.4);
    EXPECT_EQ(got.measuredLeft->minimum, -1240);
    EXPECT_FALSE(got.measuredLeft->fullScale);
    EXPECT_EQ(got.measuredRight->maximum, 8388607);
    EXPECT_TRUE(got.measuredRight->fullScale);
    EXPECT_EQ(got.asLeft->left, -1199);
    EXPECT_EQ(got.asLeft->right, 3400);
}

// --since takes a date or a time; a bound in minutes with its zone letter still takes the row
// of the same minute.
struct SinceCase {
    const char* name;
    const char* since;
    std::size_t rows;
};
// GoogleTest finds this by argument type and prints the case name in place of the raw bytes of the
// struct.
void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.name; }

class Since : public Record, public ::testing::WithParamInterface<SinceCase> {};

TEST_P(Since, TakesTheRowsAtOrAfter) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    std::string error;
    for (const char* time : {"2026-12-14T23:59:59Z", "2026-12-15T10:00:30Z", "2026-12-16T08:00:00Z"})
        ASSERT_TRUE(Append(*log, MeasuredRow(time), &error)) << error;
    std::vector<CalibrationRow> rows;
    // The first filter field is the time bound and the second the serial number; an empty string
    // leaves that filter off.
    ASSERT_TRUE(log->Rows({GetParam().since, ""}, &rows, &error)) << error;
    EXPECT_EQ(rows.size(), GetParam().rows);
}

// In a plain text comparison "2026-12-15T10:00Z" sorts after "2026-12-15T10:00:30Z", because ':'
// comes before 'Z', and the row would be lost. The expected count of 2 rules that out. A bare date
// is a prefix of that day's times and sorts before them, so it takes the whole day.
INSTANTIATE_TEST_SUITE_P(
    Bounds, Since,
    ::testing::Values(SinceCase{"All", "", 3}, SinceCase{"ADate", "2026-12-15", 2},
                      SinceCase{"TheSameMinuteWithZone", "2026-12-15T10:00Z", 2},
                      SinceCase{"ASecondLater", "2026-12-15T10:00:31", 1},
                      SinceCase{"Later", "2027-01-01", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Files of older versions are brought up to date; what they held stays.
TEST_F(Record, AnEmptyFileAndAVersionZeroDatabaseAreMigrated) {
    // SQLite takes a file of zero bytes as an empty database, whose user_version is 0.
    testsupport::WriteFile(path, "");
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"2"});

    const std::string older = folder.File("older.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        // The version is never set and stays 0, while the foreign table shows whether the
        // migration keeps what it does not know.
        sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string error;
    auto log = CalibrationLog::Open(older, &error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00Z"), &error)) << error;
    log.reset();
    EXPECT_EQ(Query(older, "PRAGMA user_version;"), std::vector<std::string>{"2"});
    EXPECT_EQ(Query(older, "SELECT text FROM notes;"), std::vector<std::string>{"kept"});
    EXPECT_EQ(Query(older, "SELECT count(*) FROM calibrations;"), std::vector<std::string>{"1"});
}

TEST_F(Record, AFileOfANewerVersionIsLeftAlone) {
    ASSERT_NE(Open(), nullptr);
    // One above the version the program writes. The last check reads 3 again, so neither refused
    // open has set it back.
    Query(path, "PRAGMA user_version=3;");
    std::string error;
    EXPECT_EQ(CalibrationLog::Open(path, &error), nullptr);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(CalibrationLog::OpenForReading(path, &error), nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"3"});
}

TEST_F(Record, AFileThatIsNotADatabaseIsRefusedAndKept) {
    const std::string garbage = "This is the operator's shopping list, not a database.\n";
    // The padding makes the file longer than SQLite's 100-byte header, so the refusal is about its
    // content and not its size.
    testsupport::WriteFile(path, garbage + std::string(4096, 'x'));
    std::string error;
    EXPECT_EQ(CalibrationLog::Open(path, &error), nullptr);
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    EXPECT_EQ(CalibrationLog::OpenForReading(path, &error), nullptr);
    EXPECT_EQ(testsupport::ReadFile(path), garbage + std::string(4096, 'x'));
}

TEST_F(Record, AReadOnlyFileIsRefusedForWritingAndStillRead) {
    {
        // The inner scope closes the log before the permissions change. When its last connection
        // closes, SQLite normally moves the WAL contents into the main file, so the row is there
        // for the read-only open.
        auto log = Open();
        ASSERT_NE(log, nullptr);
        std::string error;
        ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00Z"), &error)) << error;
    }
    // Some users, such as root, can write in spite of the permissions, so the refusal could not be
    // seen. The change is undone before the skip, which leaves the test at once.
    if (!testsupport::MakeReadOnly(path)) {
        testsupport::MakeWritable(path);
        GTEST_SKIP() << "this user can write any file here";
    }
    std::string error;
    EXPECT_EQ(CalibrationLog::Open(path, &error), nullptr);
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    auto reader = CalibrationLog::OpenForReading(path, &error);
    std::vector<CalibrationRow> rows;
    // EXPECT rather than ASSERT, so that a failure still reaches MakeWritable below. The null
    // check comes first in the condition, so Rows is not called on a missing reader.
    EXPECT_TRUE(reader != nullptr && reader->Rows({}, &rows, &error)) << error;
    EXPECT_EQ(rows.size(), 1u);
    reader.reset();
    testsupport::MakeWritable(path);
}

// A file written by the first version of the program: brought to version 2 at the first open for
// writing, every row kept with its values, the new columns empty.
TEST_F(Record, AVersionOneFileIsMigratedKeepingEveryRow) {
    // Query does not create files, so an empty one has to exist first.
    testsupport::WriteFile(path, "");
    Query(path,
          "CREATE TABLE calibrations (id INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL,"
          " station TEXT NOT NULL, software_version TEXT NOT NULL, command TEXT NOT NULL,"
          " product_name TEXT NOT NULL, device_identity TEXT NOT NULL, as_found_left INTEGER,"
          " as_found_right INTEGER, measured_left INTEGER, measured_right INTEGER,"
          " std_dev_left REAL, std_dev_right REAL, min_left INTEGER, min_right INTEGER,"
          " max_left INTEGER, max_right INTEGER, full_scale_left INTEGER, full_scale_right INTEGER,"
          " as_left_left INTEGER, as_left_right INTEGER, outcome TEXT NOT NULL, detail TEXT NOT NULL);");
    Query(path, "CREATE INDEX calibrations_by_time ON calibrations(time);");
    // The ten NULLs are the measured values, as in a save without a measurement; only the as-found
    // and as-left pairs are filled.
    Query(path,
          "INSERT INTO calibrations VALUES (1, '2026-12-01T08:00:00Z', 'bench-1', '1.0.0', 'save',"
          " 'Trevalon-200', 'port-1', 3, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
          " NULL, 10, 20, 'stored', '');");
    // Without this the file would report version 0 although it already has the table.
    Query(path, "PRAGMA user_version=1;");
    std::string error;
    // Opening for reading does not migrate: it refuses the old file and says so. Only the open for
    // writing below brings it to version 2.
    EXPECT_EQ(CalibrationLog::OpenForReading(path, &error), nullptr);
    EXPECT_NE(error.find("older"), std::string::npos) << error;

    auto log = Open();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"2"});
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00Z"), &error)) << error;
    std::vector<CalibrationRow> rows;
    ASSERT_TRUE(log->Rows({}, &rows, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].deviceIdentity, "port-1");
    ASSERT_TRUE(rows[0].asFound && rows[0].asLeft);
    EXPECT_EQ(rows[0].asFound->right, 4);
    EXPECT_EQ(rows[0].asLeft->left, 10);
    // A text column the old row never had reads as an empty string, and a pair of offsets as
    // absent.
    EXPECT_EQ(rows[0].serialNumber, "");
    EXPECT_FALSE(rows[0].intended);
    // Numbering goes on after the migrated row, whose id was 1.
    EXPECT_EQ(rows[1].id, 2);
}

// A store's row: in progress with the values it intends, then completed in place; the unit's
// serial number picks its rows.
TEST_F(Record, ARowInProgressIsCompletedInPlaceAndFoundBySerial) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    std::string error;
    // A second unit's row, which the serial filter must leave out. It also takes id 1, so the row
    // under test gets 2.
    CalibrationRow other = MeasuredRow("2026-12-15T09:00:00Z");
    other.serialNumber = "TRV-0001";
    ASSERT_TRUE(log->Insert(&other, &error)) << error;
    CalibrationRow row = MeasuredRow("2026-12-15T10:00:00Z");
    row.serialNumber = "TRV-0002";
    row.operatorName = "Ann";
    row.inputRange = 16;
    row.rangeConfirmed = true;
    row.sampleRate = 48000;
    row.frames = 144000;
    row.startTime = "2026-12-15T10:00:00.125Z";
    row.intended = cal::OffsetValues{-1199, 0};
    // MeasuredRow fills the as-left values, but a store in progress has only intended ones so far.
    row.asLeft.reset();
    row.outcome = cal::kOutcomeInProgress;
    ASSERT_TRUE(log->Insert(&row, &error)) << error;
    // Insert has written the new id into the row; Update uses it to find the row to complete.
    EXPECT_EQ(row.id, 2);
    row.asLeft = cal::OffsetValues{-1199, 0};
    row.endTime = "2026-12-15T10:00:06.500Z";
    row.outcome = cal::kOutcomeStored;
    ASSERT_TRUE(log->Update(row, &error)) << error;

    std::vector<CalibrationRow> rows;
    ASSERT_TRUE(log->Rows({"", "TRV-0002"}, &rows, &error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    const CalibrationRow& got = rows[0];
    EXPECT_EQ(got.outcome, cal::kOutcomeStored);
    EXPECT_EQ(got.operatorName, "Ann");
    EXPECT_EQ(got.inputRange, 16);
    EXPECT_EQ(got.rangeConfirmed, true);
    EXPECT_EQ(got.sampleRate, 48000);
    EXPECT_EQ(got.frames, 144000);
    EXPECT_EQ(got.startTime, "2026-12-15T10:00:00.125Z");
    EXPECT_EQ(got.endTime, "2026-12-15T10:00:06.500Z");
    ASSERT_TRUE(got.intended && got.asLeft);
    EXPECT_EQ(got.intended->right, 0);
    EXPECT_EQ(got.asLeft->left, -1199);
    // The vector still holds the row found above, so this also shows that Rows replaces its
    // contents and does not append.
    ASSERT_TRUE(log->Rows({"", "TRV-9999"}, &rows, &error)) << error;
    EXPECT_TRUE(rows.empty());

    // An update that matches no row must fail with a message, neither passing as written nor
    // adding a row.
    row.id = 99;
    EXPECT_FALSE(log->Update(row, &error));
    EXPECT_NE(error.find("not in the file"), std::string::npos) << error;
}

// Another program holds the write lock past the busy timeout: the file is refused at the open,
// before a caller changes anything, and a row cannot be taken for written.
TEST_F(Record, AFileLockedPastTheBusyTimeoutIsRefused) {
    // Opened before the lock is taken, so the test covers both an insert through a log already
    // open and a new open.
    auto log = Open();
    ASSERT_NE(log, nullptr);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string error;
    EXPECT_FALSE(Append(*log, MeasuredRow("2026-12-15T10:00:00Z"), &error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    EXPECT_EQ(CalibrationLog::Open(path, &error), nullptr);
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    std::vector<CalibrationRow> rows;
    // The same log works again once the lock is gone, and the refused insert has left no row
    // behind.
    ASSERT_TRUE(log->Rows({}, &rows, &error)) << error;
    EXPECT_TRUE(rows.empty());
}

}  // namespace
