// The station's record: the schema a new file gets, the migration of older files, rows kept and
// read back, the filters, files that are not a record or cannot be written, a lock held past the
// busy timeout, and a file moved, removed or replaced under a calibration.
#include <gtest/gtest.h>

#include <ostream>

#include <sqlite3.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "record/sqlite/sqlite_record.h"
#include "tests/support/temp_folder.h"

namespace {

using calibration::CalibrationResult;
using calibration::Outcome;
using record::KeepStatus;
using record::SqliteRecord;

// Runs one statement on the file directly and gives the first column of every row as text.
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    // Opened without the create flag, so a missing file gives an empty result and is not made by
    // the query. Write access is needed because tests also change files through here.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // Compiles the first statement of the text and no more, which is why tests call Query once
        // for each statement. If this fails, the pointer stays null, which sqlite3_finalize
        // accepts.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                // A NULL column is given as the word NULL, so it can be told from an empty text.
                values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(statement);
    }
    // Needed after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return values;
}

calibration::ChannelResult Channel(std::int32_t offset, double stdDev, std::int32_t min, std::int32_t max, bool fullScale,
                                   calibration::Verdict verdict) {
    calibration::ChannelResult channel;
    channel.offset = offset;
    // The mean lies a quarter below the offset, so the two cannot be mixed up unnoticed: -1199
    // goes with -1199.25.
    channel.mean = offset - 0.25;
    channel.standardDeviation = stdDev;
    channel.minimum = min;
    channel.maximum = max;
    channel.fullScale = fullScale;
    channel.verdict = verdict;
    // The check holds the size of the offset without its sign, 1199 for -1199, and passes whatever
    // verdict the caller gave.
    channel.checks = {{"offset", static_cast<double>(offset < 0 ? -offset : offset), 83886.0, true}};
    return channel;
}

CalibrationResult MeasuredRow(const std::string& time) {
    CalibrationResult row;
    // Each call makes a new id, so two rows from here with the same time still differ in
    // calibrationId.
    row.calibrationId = calibration::NewCalibrationId();
    row.startTime = time;
    row.station = "bench-3";
    row.softwareVersion = "1.0.0";
    row.command = "measure";
    row.unit.productName = "Trevalon-200";
    // After C++ escaping the text is \\?\hid#vid_20b1&pid_2027, so backslashes, a question mark
    // and an ampersand all have to survive the record.
    row.unit.deviceIdentity = "\\\\?\\hid#vid_20b1&pid_2027";
    row.asFound = calibration::OffsetPair{0, -1};
    calibration::MeasurementResult& m = row.measurement.emplace();
    m.inputRange = 16;
    m.rangeConfirmed = true;
    m.sampleRate = 48000;
    m.frames = 144000;
    m.channels = {Channel(-1199, 23.4, -1240, -1160, false, calibration::Verdict::kPass),
                  Channel(3400, 23.3, 3360, 8388607, true, calibration::Verdict::kFail)};
    row.asLeft = calibration::OffsetPair{-1199, 3400};
    row.outcome = Outcome::kStored;
    row.written = {true, true};
    // Quotes, a semicolon and a comment mark would end or change a statement if the text were
    // pasted into SQL. It comes back unchanged only when it is handled as a value.
    row.detail = "it's \"quoted\"; DROP TABLE calibrations; --";
    return row;
}

// Takes the row by value, so the row id that Keep fills in stays in the copy. Tests that go on
// with the same row call Keep themselves.
bool Append(SqliteRecord& log, CalibrationResult row, std::string* error) {
    const record::KeepResult kept = log.Keep(&row);
    *error = kept.error;
    return kept.kept();
}

// Returning true asks for the next row. A failed read is reported as a test failure, and the rows
// gathered until then are still returned.
std::vector<CalibrationResult> RowsOf(SqliteRecord& log, const record::RowFilter& filter = {}) {
    std::vector<CalibrationResult> rows;
    const record::ReadResult read = log.Rows(filter, [&](const CalibrationResult& row) {
        rows.push_back(row);
        return true;
    });
    EXPECT_TRUE(read.ok) << read.error;
    return rows;
}

class Record : public ::testing::Test {
protected:
    // The check is not fatal, so null can come back; callers assert on the pointer before they use
    // it.
    std::unique_ptr<SqliteRecord> Open(int busyTimeoutMs = SqliteRecord::kDefaultBusyTimeoutMs) {
        std::string error;
        auto log = SqliteRecord::Open(path, &error, busyTimeoutMs);
        EXPECT_NE(log, nullptr) << error;
        return log;
    }

    // Declared before path, because members are initialized in that order and path is built from
    // the folder.
    testsupport::TempFolder folder;
    const std::string path = folder.File("calibrations.sqlite");
};

TEST_F(Record, ANewFileHasTheSchemaAtVersionFiveInWalMode) {
    // The record returned here is a temporary and is closed at the end of the statement, so the
    // queries below look at the file from outside.
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"5"});
    // WAL mode is stored in the file itself, which is why a separate connection sees it.
    EXPECT_EQ(Query(path, "PRAGMA journal_mode;"), std::vector<std::string>{"wal"});
    // The order counts in the comparison. The first 23 names, id to detail, are the version 1
    // table that the migration test creates below, and later columns follow them, so a new column
    // belongs at the end.
    const std::vector<std::string> columns = {
        "id", "time", "station", "software_version", "command", "product_name", "device_identity",
        "as_found_left", "as_found_right", "measured_left", "measured_right", "std_dev_left",
        "std_dev_right", "min_left", "min_right", "max_left", "max_right", "full_scale_left",
        "full_scale_right", "as_left_left", "as_left_right", "outcome", "detail", "serial_number",
        "operator", "firmware", "input_range", "range_confirmed", "sample_rate", "frames",
        "start_time", "end_time", "intended_left", "intended_right", "verdict_left",
        "verdict_right", "limits", "checks", "calibration_id", "unit_id", "simulated", "written_left",
        "written_right", "mean_left", "mean_right", "previous_state", "traceability", "recording_file",
        "recording_sha256"};
    EXPECT_EQ(Query(path, "SELECT name FROM pragma_table_info('calibrations');"), columns);
    // The filters' indexes: a unit's rows and a station's by time.
    const std::vector<std::string> indexes = Query(path, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name;");
    // Checks that these are present and no more; further indexes do not fail the test.
    for (const char* index : {"calibrations_by_calibration_id", "calibrations_by_serial", "calibrations_by_station",
                              "calibrations_by_time", "calibrations_by_unit_id"})
        EXPECT_NE(std::find(indexes.begin(), indexes.end(), index), indexes.end()) << index;
}

TEST_F(Record, RowsComeBackAsKeptWithTheirGapsAndTextTakenAsText) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    // No measurement, offsets or unit are set, as for a run that found no device; the optional
    // parts have to come back empty and not as zeros.
    CalibrationResult failed;
    failed.calibrationId = calibration::NewCalibrationId();
    failed.startTime = "2026-12-15T09:00:00.000Z";
    failed.station = "bench-3";
    failed.command = "measure";
    failed.outcome = Outcome::kFailed;
    failed.detail = "no Trevalon-200 found";
    std::string error;
    ASSERT_TRUE(Append(*log, failed, &error)) << error;
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:30.250Z"), &error)) << error;

    const std::vector<CalibrationResult> rows = RowsOf(*log);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].calibrationId, failed.calibrationId);
    EXPECT_FALSE(rows[0].asFound);
    EXPECT_FALSE(rows[0].measurement);
    EXPECT_FALSE(rows[0].asLeft);
    EXPECT_EQ(rows[0].detail, "no Trevalon-200 found");
    // Built anew and so with another calibration id; the comparison goes field by field and leaves
    // the id out.
    const CalibrationResult expected = MeasuredRow("2026-12-15T10:00:30.250Z");
    const CalibrationResult& got = rows[1];
    EXPECT_EQ(got.detail, expected.detail);
    EXPECT_EQ(got.startTime, "2026-12-15T10:00:30.250Z");
    EXPECT_EQ(got.unit.deviceIdentity, expected.unit.deviceIdentity);
    // The -1 beside a 0 shows that a negative offset keeps its sign and that zero counts as a
    // value.
    EXPECT_EQ(got.asFound->right, -1);
    ASSERT_TRUE(got.measurement);
    const calibration::ChannelResult& left = got.measurement->channels[0];
    const calibration::ChannelResult& right = got.measurement->channels[1];
    EXPECT_EQ(left.offset, -1199);
    EXPECT_DOUBLE_EQ(left.mean, -1199.25);
    EXPECT_DOUBLE_EQ(left.standardDeviation, 23.4);
    EXPECT_EQ(left.minimum, -1240);
    EXPECT_FALSE(left.fullScale);
    EXPECT_EQ(left.verdict, calibration::Verdict::kPass);
    ASSERT_EQ(left.checks.size(), 1u);
    EXPECT_EQ(left.checks[0].name, "offset");
    EXPECT_EQ(right.maximum, 8388607);
    EXPECT_TRUE(right.fullScale);
    EXPECT_EQ(right.verdict, calibration::Verdict::kFail);
    EXPECT_EQ(got.asLeft->left, -1199);
    EXPECT_EQ(got.asLeft->right, 3400);
    EXPECT_EQ(got.written, (calibration::PerChannel<bool>{true, true}));
}

// Each filter of history against the same rows: dates and times inclusive at both ends (a bound
// in minutes with its zone letter still takes the row of that minute), a unit by serial number
// or unit id, a station, an operator, an outcome as shown, and the newest N.
struct FilterCase {
    // Becomes part of the test's name, so it must be unique and made of characters GoogleTest
    // allows there, such as letters and digits.
    const char* name;
    record::RowFilter filter;
    std::vector<std::string> stations;  // the rows let through, oldest first, by station
};
// GoogleTest finds this by argument type, so it has to stay in the same namespace as FilterCase.
// Without it a case would be printed as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Record already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Filter : public Record, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(Filter, LetsThroughTheRowsItNames) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    struct Row {
        const char* time;
        const char* station;
        const char* serial;
        const char* unitId;
        const char* operatorName;
        Outcome outcome;
    };
    // Two rows share the minute 10:00 but not the second, two share a serial number, and one has a
    // unit id in place of a serial. Each station letter stands for one row in the expected lists.
    const Row rows[] = {
        {"2026-12-14T23:59:59.000Z", "a", "TRV-1", "", "Ann", Outcome::kStored},
        {"2026-12-15T10:00:30.000Z", "b", "TRV-2", "", "Bob", Outcome::kFailed},
        {"2026-12-15T10:00:59.500Z", "c", "", "LABEL-7", "Ann", Outcome::kInProgress},
        {"2026-12-16T08:00:00.000Z", "d", "TRV-1", "", "Bob", Outcome::kMeasured},
    };
    std::string error;
    for (const Row& row : rows) {
        // Starts from a complete row and replaces just what the filters look at.
        CalibrationResult result = MeasuredRow(row.time);
        result.station = row.station;
        result.unit.serialNumber = row.serial;
        result.unit.unitId = row.unitId;
        result.operatorName = row.operatorName;
        result.outcome = row.outcome;
        ASSERT_TRUE(Append(*log, result, &error)) << error;
    }
    std::vector<std::string> stations;
    for (const CalibrationResult& row : RowsOf(*log, GetParam().filter)) stations.push_back(row.station);
    EXPECT_EQ(stations, GetParam().stations);
}

record::RowFilter Since(const char* since) {
    record::RowFilter filter;
    filter.since = since;
    return filter;
}
record::RowFilter Until(const char* until) {
    record::RowFilter filter;
    filter.until = until;
    return filter;
}
// The member pointer picks the text field to set, so one helper serves unit, station and operator.
record::RowFilter Named(std::string record::RowFilter::*field, const char* value) {
    record::RowFilter filter;
    filter.*field = value;
    return filter;
}
record::RowFilter WithOutcome(Outcome outcome) {
    record::RowFilter filter;
    filter.outcome = outcome;
    return filter;
}
// An empty unit sets no condition: Newest(2) counts over all four rows, Newest(1, "TRV-1") over a
// and d alone.
record::RowFilter Newest(std::int64_t limit, const char* unit = "") {
    record::RowFilter filter;
    filter.limit = limit;
    filter.unit = unit;
    return filter;
}

// Examples against the four rows: since 10:00:31 drops b at 10:00:30.000 but takes c at
// 10:00:59.500. Until 10:00Z still takes c, as the bound covers the minute to its end, while until
// 10:00:30 covers that one second and so takes b but not c. Row c was kept as in progress and is
// found by asking for interrupted. A limit chooses from the newest end, yet the rows arrive oldest
// first: c, then d.
INSTANTIATE_TEST_SUITE_P(
    Rows, Filter,
    ::testing::Values(FilterCase{"All", {}, {"a", "b", "c", "d"}},
                      FilterCase{"SinceADate", Since("2026-12-15"), {"b", "c", "d"}},
                      FilterCase{"SinceTheSameMinuteWithZone", Since("2026-12-15T10:00Z"), {"b", "c", "d"}},
                      FilterCase{"SinceASecondLater", Since("2026-12-15T10:00:31"), {"c", "d"}},
                      FilterCase{"SinceLater", Since("2027-01-01"), {}},
                      FilterCase{"UntilADateTakesTheWholeDay", Until("2026-12-15"), {"a", "b", "c"}},
                      FilterCase{"UntilAMinuteTakesTheWholeMinute", Until("2026-12-15T10:00Z"), {"a", "b", "c"}},
                      FilterCase{"UntilASecond", Until("2026-12-15T10:00:30"), {"a", "b"}},
                      FilterCase{"ASerialNumber", Named(&record::RowFilter::unit, "TRV-1"), {"a", "d"}},
                      FilterCase{"AUnitId", Named(&record::RowFilter::unit, "LABEL-7"), {"c"}},
                      FilterCase{"AStation", Named(&record::RowFilter::station, "b"), {"b"}},
                      FilterCase{"AnOperator", Named(&record::RowFilter::operatorName, "Ann"), {"a", "c"}},
                      FilterCase{"InterruptedTakesRowsLeftInProgress", WithOutcome(Outcome::kInterrupted), {"c"}},
                      FilterCase{"Stored", WithOutcome(Outcome::kStored), {"a"}},
                      FilterCase{"TheNewestTwoOldestFirst", Newest(2), {"c", "d"}},
                      FilterCase{"TheNewestOfAUnit", Newest(1, "TRV-1"), {"d"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Programs that open a record no one has made yet, all at once (the workers of a station): each
// gets it, none is refused because another is making the file.
TEST_F(Record, ProgramsCreatingTheSameNewRecordAtOnceAllGetIt) {
    constexpr int kRounds = 100;
    constexpr int kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A file can be new just once, so every round needs another name to run the race again.
        const std::string fresh = folder.File("new-" + std::to_string(round) + ".sqlite");
        // Sized before the threads start. Each thread touches its own element alone, so no lock is
        // needed.
        std::vector<std::string> errors(kOpeners);
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i)
            openers.emplace_back([&, i] {
                // A failure leaves its message in place for the check after the join. On success
                // the record, a temporary, is closed at once.
                if (!SqliteRecord::Open(fresh, &errors[i])) return;
                errors[i].clear();
            });
        // The threads hold references to errors and fresh, so all must end before the strings are
        // read and the round's variables go away.
        for (std::thread& opener : openers) opener.join();
        for (const std::string& error : errors) ASSERT_EQ(error, "") << "round " << round;
    }
}

// A reader that stops early gets no more rows; the record's memory does not hold them.
TEST_F(Record, AReaderThatStopsGetsNoMoreRows) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    std::string error;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:0" + std::to_string(i) + ".000Z"), &error));
    int seen = 0;
    // The first row makes seen 1 and asks for more; the second makes it 2 and stops. Three of the
    // five rows are never delivered, and the early stop still counts as a good read.
    const record::ReadResult read = log->Rows({}, [&](const CalibrationResult&) { return ++seen < 2; });
    EXPECT_TRUE(read.ok) << read.error;
    EXPECT_EQ(seen, 2);
}

// Files of older versions are brought up to date; what they held stays.
TEST_F(Record, AnEmptyFileAndAVersionZeroDatabaseAreMigrated) {
    // SQLite takes a file of zero bytes as an empty database, whose user_version is 0.
    testsupport::WriteFile(path, "");
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"5"});

    const std::string older = folder.File("older.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        // No user_version is set, so the database stays at version 0 while already holding a table
        // that the migration has to leave alone.
        sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept');", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string error;
    auto log = SqliteRecord::Open(older, &error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00.000Z"), &error)) << error;
    // Closes the record before the file is looked at directly.
    log.reset();
    EXPECT_EQ(Query(older, "PRAGMA user_version;"), std::vector<std::string>{"5"});
    EXPECT_EQ(Query(older, "SELECT text FROM notes;"), std::vector<std::string>{"kept"});
    EXPECT_EQ(Query(older, "SELECT count(*) FROM calibrations;"), std::vector<std::string>{"1"});
}

// A reader that comes while the first program creates the file (nothing committed yet, or an
// empty file) sees a record without rows, not a failure.
TEST_F(Record, AFileBeingCreatedReadsAsEmpty) {
    testsupport::WriteFile(path, "");
    std::string error;
    auto reader = SqliteRecord::OpenForReading(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_TRUE(RowsOf(*reader).empty());
    std::optional<CalibrationResult> last;
    // A unit without rows is a successful answer: ok is true and last stays empty.
    EXPECT_TRUE(reader->LastOfUnit("TRV-1", &last).ok);
    EXPECT_FALSE(last);
}

TEST_F(Record, AFileOfANewerVersionIsLeftAlone) {
    ASSERT_NE(Open(), nullptr);
    Query(path, "PRAGMA user_version=6;");
    std::string error;
    EXPECT_EQ(SqliteRecord::Open(path, &error), nullptr);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(SqliteRecord::OpenForReading(path, &error), nullptr);
    // Still 6 after both attempts, so neither open set the version back.
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"6"});
}

TEST_F(Record, AFileThatIsNotADatabaseIsRefusedAndKept) {
    const std::string garbage = "This is the operator's shopping list, not a database.\n";
    // SQLite knows its files by their first bytes, so the text goes at the start; the 4096 letters
    // bring the file past a common page size.
    testsupport::WriteFile(path, garbage + std::string(4096, 'x'));
    std::string error;
    EXPECT_EQ(SqliteRecord::Open(path, &error), nullptr);
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    EXPECT_EQ(SqliteRecord::OpenForReading(path, &error), nullptr);
    // Every byte is compared, so a refusal that had first written a header or changed the length
    // would show.
    EXPECT_EQ(testsupport::ReadFile(path), garbage + std::string(4096, 'x'));
}

TEST_F(Record, AReadOnlyFileIsRefusedForWritingAndStillRead) {
    {
        // The inner block closes the record before the file's permissions change.
        auto log = Open();
        ASSERT_NE(log, nullptr);
        std::string error;
        ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00.000Z"), &error)) << error;
    }
    if (!testsupport::MakeReadOnly(path)) {
        // GTEST_SKIP leaves the test at once, so write permission is given back before it.
        testsupport::MakeWritable(path);
        GTEST_SKIP() << "this user can write any file here";
    }
    std::string error;
    EXPECT_EQ(SqliteRecord::Open(path, &error), nullptr);
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    auto reader = SqliteRecord::OpenForReading(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(RowsOf(*reader).size(), 1u);
    // The reader is closed and the permission restored before the fixture's folder is destroyed.
    reader.reset();
    testsupport::MakeWritable(path);
}

// Files written by earlier versions: brought to the current version at the first open for writing, every
// row kept with its values; each gets a calibration id of its own, and a stored row counts both
// words as written.
TEST_F(Record, AVersionOneFileIsMigratedKeepingEveryRow) {
    // Query does not create files, so an empty one has to be there for the statements below.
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
    // The values go by position through all 23 columns. The byte EB is no valid UTF-8 on its own,
    // so a migration that converted or checked text would alter or refuse this row.
    Query(path,
          "INSERT INTO calibrations VALUES (1, '2026-12-01T08:00:00Z', 'bench-1', '1.0.0', 'save',"
          " 'Trevalon-200', 'port-1', 3, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
          " NULL, 10, 20, 'stored', 'Zo\xEB');");
    // The second row is in progress and has no as-left offsets, the counterpart of the stored row
    // for deriving the written flags.
    Query(path, "INSERT INTO calibrations VALUES (2, '2026-12-01T09:00:00Z', 'bench-1', '1.0.0', 'save',"
                " 'Trevalon-200', 'port-1', 3, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
                " NULL, NULL, NULL, 'in progress', '');");
    // Without this the file would count as version 0, like the notes database above.
    Query(path, "PRAGMA user_version=1;");
    std::string error;
    // Opening for reading does not migrate: the older file is refused, and the open for writing
    // below brings it up to date.
    EXPECT_EQ(SqliteRecord::OpenForReading(path, &error), nullptr);
    EXPECT_NE(error.find("older"), std::string::npos) << error;

    auto log = Open();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(Query(path, "PRAGMA user_version;"), std::vector<std::string>{"5"});
    ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00.000Z"), &error)) << error;
    const std::vector<CalibrationResult> rows = RowsOf(*log);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].rowId, 1);
    EXPECT_EQ(rows[0].unit.deviceIdentity, "port-1");
    // Fatal, because both optionals are dereferenced in the lines that follow.
    ASSERT_TRUE(rows[0].asFound && rows[0].asLeft);
    EXPECT_EQ(rows[0].asFound->right, 4);
    EXPECT_EQ(rows[0].asLeft->left, 10);
    EXPECT_EQ(rows[0].startTime, "2026-12-01T08:00:00Z");
    EXPECT_EQ(rows[0].detail, "Zo\xEB");  // an older program's bytes, kept as they are
    // Version 1 had no written columns, so the migration takes the flags from the outcome: stored
    // becomes both true, in progress both false.
    EXPECT_EQ(rows[0].written, (calibration::PerChannel<bool>{true, true}));
    EXPECT_EQ(rows[1].written, (calibration::PerChannel<bool>{false, false}));
    EXPECT_EQ(rows[1].outcome, Outcome::kInProgress);
    EXPECT_TRUE(calibration::IsCalibrationId(rows[0].calibrationId)) << rows[0].calibrationId;
    EXPECT_TRUE(calibration::IsCalibrationId(rows[1].calibrationId)) << rows[1].calibrationId;
    EXPECT_NE(rows[0].calibrationId, rows[1].calibrationId);
    // The ids go on after the migrated rows 1 and 2, so the appended row gets 3.
    EXPECT_EQ(rows[2].rowId, 3);
}

// A store's row: in progress with what it intends, then each word as it reaches the unit, then
// completed in place; a final row never goes back to "in progress"; the unit's newest row.
TEST_F(Record, ARowInProgressIsCompletedInPlaceAndNeverMadeInProgressAgain) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    std::string error;
    // A row of another unit comes first, so the row under test gets id 2 and the filter by unit
    // has something to leave out.
    CalibrationResult other = MeasuredRow("2026-12-15T09:00:00.000Z");
    other.unit.serialNumber = "TRV-0001";
    ASSERT_TRUE(Append(*log, other, &error)) << error;
    CalibrationResult row = MeasuredRow("2026-12-15T10:00:00.125Z");
    row.unit.serialNumber = "TRV-0002";
    row.operatorName = "Ann";
    // The 0 on the right is an intended value and must not be read back as missing.
    row.intended = calibration::OffsetPair{-1199, 0};
    row.asLeft.reset();
    row.written = {false, false};
    row.outcome = Outcome::kInProgress;
    ASSERT_TRUE(log->Keep(&row).kept());
    // Keep wrote the id into the caller's row, which ties the later calls to the same record row.
    EXPECT_EQ(row.rowId, 2);
    row.written[0] = true;
    ASSERT_TRUE(log->Keep(&row).kept());
    std::optional<CalibrationResult> last;
    ASSERT_TRUE(log->LastOfUnit("TRV-0002", &last).ok);
    ASSERT_TRUE(last);
    // One word written and the other not is what HalfWritten reports, so a run that stops here can
    // be recognized from the record.
    EXPECT_EQ(last->written, (calibration::PerChannel<bool>{true, false}));
    EXPECT_TRUE(last->HalfWritten());

    row.written[1] = true;
    row.asLeft = calibration::OffsetPair{-1199, 0};
    row.endTime = "2026-12-15T10:00:06.500Z";
    row.outcome = Outcome::kStored;
    ASSERT_TRUE(log->Keep(&row).kept());
    EXPECT_EQ(row.rowId, 2);
    record::RowFilter mine;
    mine.unit = "TRV-0002";
    const std::vector<CalibrationResult> rows = RowsOf(*log, mine);
    // Three calls of Keep for this calibration have left a single row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, Outcome::kStored);
    EXPECT_EQ(rows[0].operatorName, "Ann");
    EXPECT_EQ(rows[0].endTime, "2026-12-15T10:00:06.500Z");
    ASSERT_TRUE(rows[0].intended && rows[0].asLeft);
    EXPECT_EQ(rows[0].intended->right, 0);

    // The row object still carries id 2 and its calibration id, so this is an attempt to turn the
    // stored row back.
    row.outcome = Outcome::kInProgress;
    const record::KeepResult back = log->Keep(&row);
    EXPECT_EQ(back.status, KeepStatus::kFailed);
    EXPECT_NE(back.error.find("already final"), std::string::npos) << back.error;
    // Reads the file again to show that the refused call changed nothing.
    EXPECT_EQ(RowsOf(*log, mine)[0].outcome, Outcome::kStored);
}

// Another program holds the write lock past the busy timeout: a first write is refused (the
// caller changes nothing on the unit), and a later one, whose unit has changed, waits beside the
// file and is applied by the next program that opens the record.
TEST_F(Record, ACompletionThatMeetsTheLockWaitsForTheNextProgram) {
    // A timeout of 100 ms keeps the waits for the lock short.
    auto log = Open(100);
    ASSERT_NE(log, nullptr);
    CalibrationResult row = MeasuredRow("2026-12-15T10:00:00.000Z");
    row.outcome = Outcome::kInProgress;
    row.intended = calibration::OffsetPair{-1199, 3400};
    row.asLeft.reset();
    row.written = {false, false};
    // This row has to be in the file before the lock is taken, because its later completion is
    // what gets deferred, while a first write is refused.
    ASSERT_TRUE(log->Keep(&row).kept());

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    CalibrationResult fresh = MeasuredRow("2026-12-15T10:01:00.000Z");
    // Nothing of this calibration is in the file yet, so the answer is kBusy and not kDeferred.
    EXPECT_EQ(log->Keep(&fresh).status, KeepStatus::kBusy);
    std::string error;
    // Opening for writing meets the same lock and fails with a message, here also after 100 ms.
    EXPECT_EQ(SqliteRecord::Open(path, &error, 100), nullptr);
    EXPECT_NE(error.find("locked"), std::string::npos) << error;

    row.written = {true, true};
    row.asLeft = calibration::OffsetPair{-1199, 3400};
    row.outcome = Outcome::kStored;
    const record::KeepResult late = log->Keep(&row);
    EXPECT_EQ(late.status, KeepStatus::kDeferred) << late.error;
    const std::string pending = SqliteRecord::PendingPath(path, row.calibrationId);
    EXPECT_TRUE(std::filesystem::exists(pending)) << late.error;
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Releasing the lock does not bring the completion in by itself; the file still shows the old
    // state.
    EXPECT_EQ(Query(path, "SELECT outcome FROM calibrations;"), std::vector<std::string>{"in progress"});

    // The first program lets go of the record, and the next open plays the part of the next
    // program.
    log.reset();
    ASSERT_NE(Open(), nullptr);
    // The text joins the outcome, the two flags and the right as-left offset: stored, 1 and 1,
    // 3400.
    EXPECT_EQ(Query(path, "SELECT outcome || ' ' || written_left || written_right || ' ' || as_left_right FROM calibrations;"),
              std::vector<std::string>{"stored 11 3400"});
    // The waiting file is gone once its row has been applied, so it is not applied again by a
    // later open.
    EXPECT_FALSE(std::filesystem::exists(pending));
}

// The record's folder removed, or the file replaced by another (a restored copy moved into
// place), while a calibration is under way: the row is never lost and the replacing file's rows
// are never overwritten; the keep says the record moved.
TEST_F(Record, AFileRemovedUnderACalibrationGetsItsRowAgain) {
    // A subfolder of its own lets the test remove the database together with the files SQLite
    // keeps beside it.
    const std::string nested = folder.File("line/calibrations.sqlite");
    std::filesystem::create_directories(folder.File("line"));
    std::string error;
    auto log = SqliteRecord::Open(nested, &error);
    ASSERT_NE(log, nullptr) << error;
    CalibrationResult row = MeasuredRow("2026-12-15T10:00:00.000Z");
    row.outcome = Outcome::kInProgress;
    ASSERT_TRUE(log->Keep(&row).kept());
    std::error_code refused;
    // The error_code form reports a refusal without throwing; Windows, for one, may not delete a
    // file that is open.
    std::filesystem::remove_all(folder.File("line"), refused);
    if (refused) GTEST_SKIP() << "this system does not let an open file be removed: " << refused.message();
    row.outcome = Outcome::kStored;
    const record::KeepResult moved = log->Keep(&row);
    // kMoved tells the caller that the row was kept, but in a file other than the one it was begun
    // in.
    EXPECT_EQ(moved.status, KeepStatus::kMoved) << moved.error;
    EXPECT_NE(moved.error.find("moved or removed"), std::string::npos) << moved.error;
    // The folder and file exist again under the same name, with one row that carries the
    // calibration's original id and its final outcome.
    EXPECT_EQ(Query(nested, "SELECT calibration_id || ' ' || outcome FROM calibrations;"),
              std::vector<std::string>{row.calibrationId + " stored"});
}

TEST_F(Record, AFileReplacedUnderACalibrationKeepsItsOwnRows) {
    auto log = Open();
    ASSERT_NE(log, nullptr);
    CalibrationResult row = MeasuredRow("2026-12-15T10:00:00.000Z");
    row.outcome = Outcome::kInProgress;
    // This is the first row of its file, and so is the one in the replacing file. Both have row id
    // 1, so an update that went by row id alone would overwrite the other record's row.
    ASSERT_TRUE(log->Keep(&row).kept());
    // Another record with a row of its own, moved into place under the name.
    const std::string restored = folder.File("restored.sqlite");
    {
        std::string error;
        // Closed at the end of the block, so no connection holds the file when it is renamed.
        auto other = SqliteRecord::Open(restored, &error);
        ASSERT_NE(other, nullptr) << error;
        CalibrationResult theirs = MeasuredRow("2026-12-01T08:00:00.000Z");
        theirs.station = "restored";
        ASSERT_TRUE(Append(*other, theirs, &error)) << error;
    }
    std::error_code refused;
    // On POSIX systems the rename replaces the name while the open connection keeps the old file,
    // so the record has to notice that path now leads elsewhere.
    std::filesystem::rename(restored, path, refused);
    if (refused) GTEST_SKIP() << "this system does not let an open file be replaced: " << refused.message();
    row.outcome = Outcome::kStored;
    const record::KeepResult moved = log->Keep(&row);
    EXPECT_EQ(moved.status, KeepStatus::kMoved) << moved.error;
    log.reset();
    // Sorted by time, the restored row of 1 December comes before the new one of 15 December; both
    // being there shows that the row was added and not written over.
    EXPECT_EQ(Query(path, "SELECT station || ' ' || outcome FROM calibrations ORDER BY time;"),
              (std::vector<std::string>{"restored stored", "bench-3 stored"}));
}

// The name is a file's name: what SQLite would read as a URI or an in-memory database is a file
// (or, where the system allows no such file name, a record that cannot be opened), never a
// record without a file.
TEST_F(Record, ANameThatLooksLikeAUriIsAFile) {
    const std::filesystem::path here = std::filesystem::current_path();
    // The names must reach Open bare: with a folder in front, :memory: would no longer be the
    // special name SQLite looks for.
    std::filesystem::current_path(folder.File(""));
    for (const char* name : {"file:x?mode=memory", ":memory:", "file:y?vfs=unix-none"}) {
        std::string error;
        auto log = SqliteRecord::Open(name, &error);
        // A refusal is accepted where the system cannot have such a file name, provided that it
        // comes with a message.
        if (!log) {
            EXPECT_FALSE(error.empty()) << name;
            continue;
        }
        ASSERT_TRUE(Append(*log, MeasuredRow("2026-12-15T10:00:00.000Z"), &error)) << error;
        log.reset();
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << name;
        // Opened by its full path after the writer has closed, so the one row read back can only
        // have come from the file on disk.
        auto reader = SqliteRecord::OpenForReading(folder.File(name), &error);
        ASSERT_NE(reader, nullptr) << error;
        EXPECT_EQ(RowsOf(*reader).size(), 1u) << name;
    }
    // The current folder belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::filesystem::current_path(here);
}

}  // namespace
