// trevalon-cal's commands run in this process against the simulated Trevalon-200 and its
// simulated audio driver: the calibration end to end with its record, the exit codes of the
// failures, bad arguments that reach no device, and a record that cannot be written.
#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/cal_commands.h"
#include "record/result_json.h"
#include "record/sqlite/sqlite_record.h"
#include "cli/exit_codes.h"
#include "platform/byte_order.h"
#include "platform/environment.h"
#include "tests/calibration/measurement_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using Json = nlohmann::json;

// What one run of a command leaves: its exit code and the text of both streams. json() throws when
// out is not JSON, so it suits runs given --json; the -1 stands until RunCommand has answered.
struct Ran {
    int code = -1;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

class Command : public testsupport::MeasurementTest {
protected:
    Ran Run(std::vector<std::string> arguments) {
        std::ostringstream out;
        std::ostringstream err;
        std::ostream* shown = &out;
        if (brokenOutput) shown = &broken;
        cal::Console console{*shown, err, false, db, {}, betweenWrites};
        console.recordBusyTimeoutMs = busyTimeoutMs;
        // The fixture's unit is the simulated one: stored only when the command line allows it.
        if (allowSimulated) arguments.insert(arguments.begin(), "--allow-simulated");
        Ran ran;
        ran.code = cal::RunCommand(arguments, console);
        ran.out = out.str();
        ran.err = err.str();
        return ran;
    }

    std::vector<calibration::CalibrationResult> Rows() {
        std::string error;
        std::vector<calibration::CalibrationResult> rows;
        auto log = record::SqliteRecord::OpenForReading(db, &error);
        EXPECT_TRUE(log != nullptr) << error;
        if (!log) return rows;
        const record::ReadResult read = log->Rows({}, [&](const calibration::CalibrationResult& row) {
            rows.push_back(row);
            return true;
        });
        EXPECT_TRUE(read.ok) << read.error;
        return rows;
    }

    // Reads the simulated memory directly, not through the device's calls, so it leaves no trace
    // in CallNames and works with the device unplugged. The left offset is the little-endian word
    // at 42, the right one the word at 50; four erased bytes read as -1.
    std::int32_t Stored(std::uint8_t address) {
        const auto bytes = firmware->CalibrationMemory().Peek(address, 4);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    }
    void Store(std::uint8_t address, std::int32_t value) {
        std::vector<std::uint8_t> bytes(4);
        platform::WriteLe32(bytes.data(), static_cast<std::uint32_t>(value));
        firmware->CalibrationMemory().Poke(address, bytes);
    }

    testsupport::TempFolder folder;
    const std::string db = folder.File("calibrations.sqlite");
    std::function<void()> betweenWrites;
    bool allowSimulated = true;
    int busyTimeoutMs = 5000;
    // An output that fails every write, as a full disk or a closed pipe does.
    bool brokenOutput = false;
    std::ostream broken{nullptr};

    // The unit on the bus replaced by one with other device options (its serial number).
    void ReplaceUnit(const sim::DeviceOptions& options) {
        device->Unplug();
        trevalon = std::make_unique<sim::Trevalon200>(options);
        device = trevalon->device;
        firmware = &trevalon->firmware;
        watched = device;
        device->Plug();
    }
};

// A row's outcome as history shows it.
std::string OutcomeOf(const calibration::CalibrationResult& row) { return calibration::OutcomeName(row.ShownOutcome()); }
// A record JSON value in the tests' JSON type.
Json Plain(const record::Json& json) { return Json::parse(json.dump()); }

// The whole calibration: the simulated inputs' offsets measured, stored, read back, recorded.
TEST_F(Command, MeasureSaveStoresTheOffsetsAndRecordsTheWholeCalibration) {
    RegisterDriver();  // -1200 and 3400, noise spread evenly over +-40
    Store(42, 11);
    Store(50, -22);
    const Ran measured = Run({"--json", "measure", "--save"});
    ASSERT_EQ(measured.code, cal::kExitSuccess) << measured.err;
    EXPECT_EQ(measured.err, "");
    const Json result = measured.json();
    const int left = result["measured"]["left"]["offset"];
    const int right = result["measured"]["right"]["offset"];
    EXPECT_TRUE(left == -1200 || left == -1199) << left;
    EXPECT_TRUE(right == 3399 || right == 3400) << right;
    EXPECT_EQ(result["as_found"], (Json{{"left", 11}, {"right", -22}}));
    EXPECT_EQ(result["as_left"], (Json{{"left", left}, {"right", right}}));
    EXPECT_EQ(result["device"]["product_name"], "Trevalon-200");
    EXPECT_EQ(result["record"]["written"], true);
    EXPECT_EQ(Stored(42), left);
    EXPECT_EQ(Stored(50), right);

    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const calibration::CalibrationResult& row = rows[0];
    EXPECT_EQ(row.command, "measure");
    EXPECT_EQ(OutcomeOf(row), "stored");
    EXPECT_EQ(row.unit.productName, "Trevalon-200");
    EXPECT_NE(row.unit.deviceIdentity.find("vid_20b1&pid_2027"), std::string::npos) << row.unit.deviceIdentity;
    EXPECT_EQ(row.softwareVersion, cal::SoftwareVersion());
    EXPECT_EQ(row.startTime.size(), 24u) << row.startTime;
    ASSERT_TRUE(row.asFound && row.measurement && row.asLeft);
    EXPECT_EQ(row.asFound->left, 11);
    EXPECT_EQ(row.asFound->right, -22);
    EXPECT_EQ(row.measurement->channels[0].offset, left);
    EXPECT_EQ(row.measurement->channels[1].offset, right);
    // Whole steps spread evenly over [-40, 40]: a standard deviation of sqrt((81^2 - 1) / 12).
    for (const calibration::ChannelResult& channel : row.measurement->channels) {
        EXPECT_NEAR(channel.standardDeviation, 23.38, 0.5);
        EXPECT_EQ(channel.maximum - channel.minimum, 80);
        EXPECT_FALSE(channel.fullScale);
        EXPECT_EQ(channel.offset, static_cast<std::int32_t>(channel.mean));  // truncated toward zero
    }
    EXPECT_EQ(row.asLeft->left, left);
    EXPECT_EQ(row.asLeft->right, right);

    const Ran read = Run({"read", "--json"});
    ASSERT_EQ(read.code, cal::kExitSuccess) << read.err;
    EXPECT_EQ(read.json()["offsets"], (Json{{"left", left}, {"right", right}}));

    const Ran history = Run({"history", "--csv"});
    ASSERT_EQ(history.code, cal::kExitSuccess) << history.err;
    std::istringstream lines(history.out);
    std::string header, line, extra;
    std::getline(lines, header);
    std::getline(lines, line);
    EXPECT_EQ(header.rfind("id,calibration_id,time,station,", 0), 0u) << header;
    EXPECT_NE(line.find("," + std::to_string(left) + "," + std::to_string(right) + ",stored,"),
              std::string::npos)
        << line;
    EXPECT_FALSE(std::getline(lines, extra));
}

// What fails, what the program says, and that nothing reaches the device's memory.
struct FailureCase {
    // Becomes part of the test's name, so it has to be unique in its suite and free of blanks and
    // punctuation.
    const char* name;
    // A plain function pointer, so the lambdas given for it cannot capture; they get the fixture
    // and the driver's options to change instead.
    void (*arrange)(Command&, sim::AudioDriverOptions&);
    int code;
    // Looked for on stderr and in the row's detail alike.
    const char* said;
    // Whether the recording got far enough for the row to keep its figures, although the command
    // failed.
    bool measured;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The arrange functions stand outside the fixture and cannot reach its protected members, so they
// cast the Command they are given to this class and use its accessors. The cast holds because the
// test body passes itself.
class Failing : public Command, public ::testing::WithParamInterface<FailureCase> {
public:
    std::shared_ptr<sim::TrevalonDevice> Device() { return device; }
    sim::Firmware& Firmware() { return *firmware; }
};

TEST_P(Failing, GivesItsExitCodeARowAndStoresNothing) {
    Store(42, 11);
    Store(50, 22);
    sim::AudioDriverOptions options;
    options.signals = {{500, 0, 0}, {-500, 0, 0}};
    bool registered = true;
    GetParam().arrange(*this, options);
    if (options.name.empty()) registered = false;
    if (registered) RegisterDriver(options);
    const Ran ran = Run({"measure", "--save", "--json"});
    EXPECT_EQ(ran.code, GetParam().code) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().said), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    const Json result = ran.json();
    EXPECT_EQ(result["exit_code"], GetParam().code);
    EXPECT_EQ(result["record"]["written"], true);
    EXPECT_EQ(Stored(42), 11);
    EXPECT_EQ(Stored(50), 22);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(OutcomeOf(rows[0]), "failed");
    EXPECT_NE(rows[0].detail.find(GetParam().said), std::string::npos) << rows[0].detail;
    EXPECT_EQ(static_cast<bool>(rows[0].measurement), GetParam().measured);
    EXPECT_FALSE(rows[0].asLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Failing,
    ::testing::Values(
        FailureCase{"NoDevice",
                    [](Command& test, sim::AudioDriverOptions&) {
                        static_cast<Failing&>(test).Device()->Unplug();
                    },
                    cal::kExitNoDevice, "no Trevalon-200 found", false},
        FailureCase{"NoSoundDevice",
                    [](Command&, sim::AudioDriverOptions& options) { options.name.clear(); },
                    cal::kExitNoDevice, "no sound device", false},
        FailureCase{"TheDriverRefusesTheRate",
                    [](Command&, sim::AudioDriverOptions& options) { options.rates = {44100}; },
                    cal::kExitRecordingFailed, "refused to stream", false},
        FailureCase{"TheDriverStopsDelivering",
                    [](Command&, sim::AudioDriverOptions& options) { options.stallAtFrame = 48000; },
                    cal::kExitRecordingFailed, "delivered nothing", false},
        FailureCase{"TheDeviceGoesDuringTheRecording",
                    [](Command& test, sim::AudioDriverOptions& options) {
                        // Held by value so that the device outlives the callback, which runs when
                        // the driver's stream thread starts. The audio driver goes on delivering
                        // without the device, so the figures are measured and kept; the device's
                        // absence is what the exit code reports.
                        auto device = static_cast<Failing&>(test).Device();
                        options.onStreamThreadStart = [device] { device->Unplug(); };
                    },
                    cal::kExitNoDevice, "stopped answering", true},
        FailureCase{"ANoisyInput",
                    [](Command&, sim::AudioDriverOptions& options) {
                        // Noise of up to 5000 either side, spread evenly, has a standard deviation
                        // of about 2887, while the right input's 40 gives about 23, so the left
                        // channel is the one named.
                        options.signals = {{500, 5000, 0}, {-500, 40, 0}};
                    },
                    cal::kExitOutsideLimits, "outside limits: nothing stored (left std_dev", true},
        FailureCase{"TheDeviceDoesNotConfirmTheRange",
                    [](Command& test, sim::AudioDriverOptions&) {
                        // The recording itself succeeds here. An unconfirmed range counts as a
                        // failed check, with the exit code of a limit and not that of a device
                        // fault.
                        static_cast<Failing&>(test).Firmware().SetPinReadBackFault(true);
                    },
                    cal::kExitOutsideLimits, "outside limits: nothing stored (left input range not confirmed by the device", true},
        FailureCase{"AnInputAtFullScale",
                    [](Command&, sim::AudioDriverOptions& options) {
                        // The right input is within its limits, yet neither word is stored: one
                        // failed channel holds back both.
                        options.signals = {{8388607, 0, 0}, {-500, 0, 0}};
                    },
                    cal::kExitOutsideLimits, "outside limits: nothing stored", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bad command lines: the usage line, and not one call to the device.
struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public Command, public ::testing::WithParamInterface<UsageCase> {};

// The driver is registered and the device plugged in, so a refusal can come from the arguments
// alone.
TEST_P(Usage, IsRefusedBeforeAnythingIsSent) {
    RegisterDriver();
    const std::vector<std::string>& arguments = GetParam().arguments;
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, cal::kExitUsage);
    // With --json a usage error also gives one line of JSON on stdout, its error text repeated on
    // stderr; without it stdout stays empty.
    if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end()) {
        EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
        const Json result = Json::parse(ran.out, nullptr, false);
        EXPECT_EQ(result["exit_code"], cal::kExitUsage) << ran.out;
        EXPECT_NE(ran.err.find(result["error"].get<std::string>()), std::string::npos) << ran.err;
    } else {
        EXPECT_EQ(ran.out, "");
    }
    EXPECT_NE(ran.err.find("usage: trevalon-cal"), std::string::npos) << ran.err;
    EXPECT_TRUE(CallNames().empty());
    EXPECT_EQ(Stored(42), -1);  // erased memory: nothing written
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Usage,
    ::testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"calibrate"}},
                      UsageCase{"SaveWithOneNumber", {"save", "12"}},
                      UsageCase{"SaveWithLetters", {"save", "12abc", "3"}},
                      UsageCase{"SaveBeyond32Bits", {"save", "2147483648", "0"}},
                      UsageCase{"SaveBelow32Bits", {"save", "0", "-2147483649"}},
                      UsageCase{"SaveWithADecimal", {"save", "1.5", "0"}},
                      UsageCase{"SaveWithSpaces", {"save", " 12", "0"}},
                      UsageCase{"SaveBeyondTheLimit", {"save", "83887", "0"}},
                      UsageCase{"SaveBelowTheLimit", {"save", "0", "-83887"}},
                      UsageCase{"UnknownOption", {"measure", "--store"}},
                      UsageCase{"NotADate", {"history", "--since", "yesterday"}},
                      UsageCase{"NoSuchMonthOrTime", {"history", "--since", "2024-13-45T99:99"}},
                      UsageCase{"NoSuchDay", {"history", "--since", "2025-02-29"}},
                      UsageCase{"NoSuchSecond", {"history", "--since", "2024-02-29T23:59:60Z"}},
                      UsageCase{"JsonUnknownCommand", {"--json", "calibrate"}},
                      UsageCase{"JsonMissingArgument", {"save", "12", "--json"}},
                      UsageCase{"JsonBeyondTheLimit", {"--json", "save", "90000", "0"}},
                      UsageCase{"MaxOffsetBeyondTheMemory", {"measure", "--max-offset", "83887"}},
                      UsageCase{"MaxStdDevZero", {"measure", "--max-std-dev", "0"}},
                      UsageCase{"MaxStdDevNotANumber", {"measure", "--max-std-dev", "5x"}},
                      UsageCase{"NoLimitsFile", {"measure", "--limits", "/nonexistent/limits.toml"}},
                      UsageCase{"CsvAndJson", {"--json", "history", "--csv"}},
                      UsageCase{"AnEmptyRecordName", {"--json", "--db", "", "history"}},
                      UsageCase{"AnUnknownOutcome", {"history", "--outcome", "in progress"}},
                      UsageCase{"ALimitOfNone", {"history", "--limit", "0"}},
                      UsageCase{"NoSuchUntilDay", {"history", "--until", "2025-02-29"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits from a file (JSON or TOML) or an option, and each verdict in the output and the row:
// the default signal (std dev about 23) fails a limit of 10 with 7, and nothing is stored.
struct LimitsCase {
    const char* name;
    const char* file;  // the limits file's text, or nullptr for none
    std::vector<std::string> options;
    int code;
    const char* check;  // the left channel's check that decides
};
void PrintTo(const LimitsCase& c, std::ostream* os) { *os << c.name; }

class Limits : public Command, public ::testing::WithParamInterface<LimitsCase> {};

TEST_P(Limits, JudgeEachChannelAndStoreOnlyWhenBothPass) {
    RegisterDriver();
    Store(42, 11);
    std::vector<std::string> arguments = {"--json", "measure", "--save"};
    if (GetParam().file != nullptr) {
        testsupport::WriteFile(folder.File("limits"), GetParam().file);
        arguments.insert(arguments.end(), {"--limits", folder.File("limits")});
    }
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const Ran ran = Run(arguments);
    ASSERT_EQ(ran.code, GetParam().code) << ran.err;
    const Json result = ran.json();
    const bool pass = GetParam().code == cal::kExitSuccess;
    const char* verdict = pass ? "PASS" : "FAIL";
    EXPECT_EQ(result["verdict"], verdict);
    EXPECT_EQ(result["measured"]["left"]["verdict"], verdict);
    EXPECT_EQ(result["checks"]["left"][GetParam().check]["pass"], pass);
    EXPECT_EQ(result["checks"]["left"]["full_scale"]["pass"], true);
    EXPECT_EQ(result["checks"]["right"]["range"]["pass"], true);
    EXPECT_EQ(Stored(42) != 11, pass);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].measurement && rows[0].limits);
    EXPECT_EQ(std::string(calibration::VerdictName(rows[0].measurement->channels[1].verdict)), verdict);
    EXPECT_EQ(rows[0].limits->maxStandardDeviation, result["limits"]["max_std_dev"].get<double>());
    EXPECT_EQ(Plain(record::ChecksJson(*rows[0].measurement)), result["checks"]);
    EXPECT_EQ(rows[0].measurement->inputRange, 16);
    EXPECT_EQ(rows[0].measurement->rangeConfirmed, true);
}

// The default noise has a standard deviation of about 23.4, between the 10 that fails and the 100
// that passes, and the left offset of about -1200 exceeds 1000 by its size, sign aside. In
// TheOptionOverTheFile the file alone would fail; the option's 100 replaces its 10.
INSTANTIATE_TEST_SUITE_P(
    Sources, Limits,
    ::testing::Values(LimitsCase{"Defaults", nullptr, {}, cal::kExitSuccess, "std_dev"},
                      LimitsCase{"TomlFile", "# bench 3\nmax_std_dev = 10\n", {}, cal::kExitOutsideLimits, "std_dev"},
                      LimitsCase{"JsonFile", "{\"max_std_dev\": 10, \"max_offset\": 5000}", {}, cal::kExitOutsideLimits, "std_dev"},
                      LimitsCase{"Option", nullptr, {"--max-std-dev", "10"}, cal::kExitOutsideLimits, "std_dev"},
                      LimitsCase{"TheOptionOverTheFile", "max_std_dev = 10", {"--max-std-dev", "100"}, cal::kExitSuccess, "std_dev"},
                      LimitsCase{"ATighterOffset", nullptr, {"--max-offset", "1000"}, cal::kExitOutsideLimits, "offset"}),
    [](const auto& info) { return std::string(info.param.name); });

// A limits file that says something else than limits, nothing at all (empty, cut off by a full
// disk, comments only) or a key twice is refused before anything is sent: it must never loosen
// the test without a word.
struct LimitsFileCase {
    const char* name;
    const char* file;
    const char* said;
};
void PrintTo(const LimitsFileCase& c, std::ostream* os) { *os << c.name; }

class BadLimitsFile : public Command, public ::testing::WithParamInterface<LimitsFileCase> {};

TEST_P(BadLimitsFile, IsAUsageErrorNamingTheFileAndTheKey) {
    RegisterDriver();
    const std::string path = folder.File("limits");
    testsupport::WriteFile(path, GetParam().file);
    const Ran ran = Run({"measure", "--save", "--limits", path});
    EXPECT_EQ(ran.code, cal::kExitUsage);
    EXPECT_NE(ran.err.find("limits file " + path + ": "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(GetParam().said), std::string::npos) << ran.err;
    EXPECT_TRUE(CallNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadLimitsFile,
    ::testing::Values(LimitsFileCase{"AnUnknownKey", "max_std_dev = 10\nmax_stddev = 5\n", "line 2: unknown limit \"max_stddev\""},
                      LimitsFileCase{"Empty", "", "no limits in it"},
                      LimitsFileCase{"CommentsOnly", "# bench 3\n\n", "no limits in it"},
                      LimitsFileCase{"AnEmptyObject", "{}", "no limits in it"},
                      LimitsFileCase{"AKeyTwiceInToml", "max_offset = 100\nmax_offset = 80000\n", "line 2: max_offset is given twice"},
                      LimitsFileCase{"AKeyTwiceInJson", "{\"max_std_dev\": 10, \"max_std_dev\": 900}", "max_std_dev is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unit is named by its USB serial number, not by the port: in list, in the row with who, where
// and when, and as history's filter.
TEST_F(Command, TheSerialNumberNamesTheUnitInListTheRecordAndHistory) {
    RegisterDriver();
    const Ran list = Run({"--json", "list"});
    ASSERT_EQ(list.code, cal::kExitSuccess) << list.err;
    EXPECT_EQ(list.json()["device"]["serial_number"], "SIM0000001");
    EXPECT_EQ(list.json()["device"]["firmware"], "running");

    const Ran saved = Run({"--operator", "Ann", "--station", "bench-3", "save", "12", "-34"});
    ASSERT_EQ(saved.code, cal::kExitSuccess) << saved.err;
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const calibration::CalibrationResult& row = rows[0];
    EXPECT_EQ(row.unit.serialNumber, "SIM0000001");
    EXPECT_EQ(row.operatorName, "Ann");
    EXPECT_EQ(row.station, "bench-3");
    EXPECT_EQ(row.unit.firmware, "running");
    EXPECT_EQ(row.startTime.size(), 24u) << row.startTime;  // 2026-12-15T19:54:30.125Z
    EXPECT_LE(row.startTime, row.endTime);
    EXPECT_EQ(row.softwareVersion.rfind(TREVALON_CAL_VERSION_FOR_TESTS, 0), 0u) << row.softwareVersion;

    const Ran mine = Run({"--json", "history", "--serial", "SIM0000001"});
    ASSERT_EQ(mine.code, cal::kExitSuccess) << mine.err;
    ASSERT_EQ(mine.json()["rows"].size(), 1u);
    EXPECT_EQ(mine.json()["rows"][0]["device"]["serial_number"], "SIM0000001");
    EXPECT_EQ(mine.json()["rows"][0]["operator"], "Ann");
    const Ran other = Run({"--json", "history", "--serial", "TRV-0042"});
    EXPECT_EQ(other.json()["rows"].size(), 0u);
}

// A station of two units whose first (the fixture's, SIM0000001) has no sound device of its own:
// the second unit's sound device is never taken for it, with or without --serial, and nothing of
// the second unit's inputs reaches the first unit or its rows. Chosen by --serial, the second unit
// is the one measured, stored and recorded.
TEST_F(Command, EachUnitIsMeasuredThroughItsOwnSoundDeviceOnly) {
    sim::DeviceOptions options;
    options.serialNumber = u"SIM0000002";
    options.usbPort = u"sim-2";
    options.instance = u"7&1b2c3d4e&1&0003";
    sim::Trevalon200 second(options);
    second.device->Plug();
    sim::AudioDriverOptions driver;
    driver.usbPort = "sim-2";
    driver.signals = {sim::UnitSignal(2, 0), sim::UnitSignal(2, 1)};
    RegisterDriver(driver);  // -2200 and 4400
    Store(42, 11);
    Store(50, -22);
    auto storedInSecond = [&](std::uint8_t address) {
        const auto bytes = second.firmware.CalibrationMemory().Peek(address, 4);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    };
    const std::int32_t secondBefore = storedInSecond(42);

    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--json", "measure", "--save"},
          std::vector<std::string>{"--json", "measure", "--save", "--serial", "SIM0000001"}}) {
        SCOPED_TRACE(line.size());
        const Ran ran = Run(line);
        EXPECT_EQ(ran.code, cal::kExitNoDevice) << ran.out;
        EXPECT_NE(ran.err.find("no sound device of unit SIM0000001"), std::string::npos) << ran.err;
        EXPECT_EQ(ran.json()["measured"], nullptr);
    }
    EXPECT_EQ(Stored(42), 11);
    EXPECT_EQ(Stored(50), -22);
    EXPECT_EQ(storedInSecond(42), secondBefore);
    for (const calibration::CalibrationResult& row : Rows()) {
        EXPECT_EQ(row.unit.serialNumber, "SIM0000001");
        EXPECT_FALSE(row.measurement);
        EXPECT_FALSE(row.asLeft);
    }

    const Ran chosen = Run({"--json", "measure", "--save", "--serial", "SIM0000002"});
    ASSERT_EQ(chosen.code, cal::kExitSuccess) << chosen.err;
    const int left = chosen.json()["measured"]["left"]["offset"];
    EXPECT_TRUE(left == -2200 || left == -2199) << left;
    EXPECT_EQ(storedInSecond(42), left);
    EXPECT_EQ(Stored(42), 11);
    EXPECT_EQ(Stored(50), -22);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().unit.serialNumber, "SIM0000002");
    EXPECT_EQ(OutcomeOf(rows.back()), "stored");

    const Ran list = Run({"--json", "list", "--serial", "SIM0000002"});
    ASSERT_EQ(list.code, cal::kExitSuccess) << list.err;
    EXPECT_EQ(list.json()["units"].size(), 2u);
    EXPECT_EQ(list.json()["units"][1]["usb_port"], "sim-2");
    EXPECT_EQ(list.json()["device"]["serial_number"], "SIM0000002");
    second.device->Unplug();
    ReleasedByTheLibrary(*second.device);
}

// history: a record that cannot be read is a failure that says why, never "nothing recorded"; a
// filter that matches nothing says so; a real leap day is a date.
TEST_F(Command, HistoryTellsAnUnreadableRecordFromAnEmptyOne) {
    // An SQLite file begins with a fixed header, which a run of x cannot match, so SQLite answers
    // that the file is not a database.
    testsupport::WriteFile(db, std::string(8192, 'x'));
    const Ran garbage = Run({"--json", "history"});
    EXPECT_EQ(garbage.code, cal::kExitRecordFailed);
    EXPECT_NE(garbage.err.find("the record could not be read: " + db + ": file is not a database"),
              std::string::npos) << garbage.err;
    EXPECT_EQ(garbage.json()["exit_code"], cal::kExitRecordFailed);

    // Now there is no file at the path at all, which counts as an empty record and not as a
    // failure.
    std::remove(db.c_str());
    const Ran none = Run({"history"});
    EXPECT_EQ(none.code, cal::kExitSuccess) << none.err;
    EXPECT_EQ(none.out, "No calibrations recorded in " + db + "\n");
    ASSERT_EQ(Run({"save", "1", "2"}).code, cal::kExitSuccess);
    // The answer names --since ahead of --serial although the command gives them the other way
    // round, so the text does not follow the order of the arguments.
    const Ran unmatched = Run({"history", "--serial", "TRV-0042", "--since", "2024-02-29"});
    EXPECT_EQ(unmatched.code, cal::kExitSuccess) << unmatched.err;
    EXPECT_EQ(unmatched.out, "No calibrations match --since 2024-02-29 --serial TRV-0042 in " + db + "\n");
}

// -1 is the memory's erased mark, read as 0: 0 is stored, and the output and the row say so.
TEST_F(Command, SaveMinusOneStoresZeroAndSaysSo) {
    const Ran ran = Run({"--json", "save", "--", "-1", "-5"});
    ASSERT_EQ(ran.code, cal::kExitSuccess) << ran.err;
    EXPECT_EQ(ran.json()["as_left"], (Json{{"left", 0}, {"right", -5}}));
    EXPECT_NE(ran.json()["detail"].get<std::string>().find("left -1 stored as 0"), std::string::npos);
    EXPECT_EQ(Stored(42), 0);
    EXPECT_EQ(Stored(50), -5);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(OutcomeOf(rows[0]), "stored");
    EXPECT_NE(rows[0].detail.find("-1 stored as 0"), std::string::npos) << rows[0].detail;
    ASSERT_TRUE(rows[0].asLeft);
    EXPECT_EQ(rows[0].asLeft->left, 0);
}

// The device goes after the left word: the store is not read back (5, not 3), and the row keeps
// no as-left values it never read.
TEST_F(Command, SaveWithTheDeviceGoneBetweenTheWordsIsNotReadBack) {
    int enables = 0;
    std::optional<testsupport::FastClock> runOut;
    BeforeEachCall([&](const std::string& call) {
        if (call == "WriteSPIEx(06)" && ++enables == 2) {
            device->Unplug();
            runOut.emplace(kRunOutClockRate);
        }
    });
    const Ran ran = Run({"save", "1234", "-5678"});
    BeforeEachCall({});
    runOut.reset();
    EXPECT_EQ(ran.code, cal::kExitNotReadBack) << ran.err;
    EXPECT_NE(ran.err.find("could not be read back"), std::string::npos) << ran.err;
    EXPECT_EQ(Stored(42), 1234);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(OutcomeOf(rows[0]), "failed");
    EXPECT_FALSE(rows[0].asLeft);
    device->Plug();
}

// Another program's connection that holds the record's write lock while it lives.
std::shared_ptr<sqlite3> HoldWriteLock(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The deleter gives up the lock and closes the connection, so the lock lasts as long as some
    // copy of the pointer does.
    std::shared_ptr<sqlite3> held(db, [](sqlite3* d) {
        sqlite3_exec(d, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(d);
    });
    // IMMEDIATE takes the write lock at once; a plain BEGIN would put it off until the first write
    // and lock nothing yet.
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    return held;
}

// A record that cannot be written: exit 6 and one line that says so, and not one call to the
// device, so no unit is changed without a row.
struct BadRecordCase {
    const char* name;
    // Spoils the record at path (or names another one in *path); what it returns is kept until
    // the command ends; false when this user cannot be kept from writing.
    bool (*spoil)(std::string* path, std::shared_ptr<void>* keep);
};
void PrintTo(const BadRecordCase& c, std::ostream* os) { *os << c.name; }

class BadRecord : public Command, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecord, FailsWithSixBeforeAnythingIsSent) {
    RegisterDriver();
    Store(42, 11);
    Store(50, 22);
    // Starts as the fixture's db, but spoil may change it, which is why the command gets it
    // through --db.
    std::string path = db;
    std::shared_ptr<void> keep;
    // Called on both ways out, since a file left read-only can keep the temporary folder from
    // being removed. path is captured by reference and so is the one spoil chose; where no file
    // exists there is nothing to restore.
    const auto writable = [&] { if (std::ifstream(path).good()) testsupport::MakeWritable(path); };
    // Some users, such as root on Unix, can write even a read-only file, and then the case would
    // prove nothing.
    if (!GetParam().spoil(&path, &keep)) {
        writable();
        GTEST_SKIP() << "this user can write any file here";
    }
    const Ran ran = Run({"--json", "--db", path, "measure", "--save"});
    // Releases what spoil kept, such as the write lock, once the command has run.
    keep.reset();
    writable();
    EXPECT_EQ(ran.code, cal::kExitRecordFailed);
    EXPECT_NE(ran.err.find("the record could not be written: " + path), std::string::npos) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    const Json result = ran.json();
    EXPECT_EQ(result["record"]["written"], false);
    EXPECT_EQ(result["exit_code"], cal::kExitRecordFailed);
    EXPECT_TRUE(CallNames().empty());
    EXPECT_EQ(Stored(42), 11);
    EXPECT_EQ(Stored(50), 22);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadRecord,
    ::testing::Values(BadRecordCase{"NotADatabase",
                                    [](std::string* path, std::shared_ptr<void>*) {
                                        testsupport::WriteFile(*path, std::string(8192, 'x'));
                                        return true;
                                    }},
                      BadRecordCase{"InAMissingFolder",
                                    [](std::string* path, std::shared_ptr<void>*) {
                                        *path += ".d/missing/calibrations.sqlite";
                                        return true;
                                    }},
                      BadRecordCase{"LockedPastTheBusyTimeout",
                                    [](std::string* path, std::shared_ptr<void>* keep) {
                                        std::string error;
                                        record::SqliteRecord::Open(*path, &error);
                                        *keep = HoldWriteLock(*path);
                                        return true;
                                    }},
                      BadRecordCase{"ReadOnly",
                                    [](std::string* path, std::shared_ptr<void>*) {
                                        std::string error;
                                        record::SqliteRecord::Open(*path, &error);
                                        return testsupport::MakeReadOnly(*path);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The record is locked by another program after it was opened: the row "in progress" cannot be
// written, so nothing is stored.
TEST_F(Command, ARowThatCannotBeWrittenBeforeTheStoreStoresNothing) {
    Store(42, 11);
    Store(50, 22);
    std::shared_ptr<sqlite3> lock;
    BeforeEachCall([&](const std::string& call) {
        // The first read from the device comes after the record has been opened and before
        // anything is stored, so the open succeeds and the next write to the record fails. The
        // lock is taken once, as a second BEGIN IMMEDIATE would be refused while the first is
        // held.
        if (!lock && call.rfind("WriteSPIEx(03 ", 0) == 0) lock = HoldWriteLock(db);
    });
    const Ran ran = Run({"save", "1234", "-5678"});
    BeforeEachCall({});
    lock.reset();
    EXPECT_EQ(ran.code, cal::kExitRecordFailed) << ran.err;
    // Without a WriteSPIEx(06) no write to the memory was even begun.
    EXPECT_EQ(CountCalls("WriteSPIEx(06)"), 0u);
    EXPECT_EQ(Stored(42), 11);
    EXPECT_EQ(Stored(50), 22);
    EXPECT_TRUE(Rows().empty());
}

// A request to end the program between the two words is held: both words are stored and read
// back, the row is completed, and the exit status says which signal came.
TEST_F(Command, ASignalDuringTheStoreIsHeldUntilTheRowIsComplete) {
    betweenWrites = [] { std::raise(SIGINT); };
    const Ran ran = Run({"--json", "save", "1234", "-5678"});
    EXPECT_EQ(ran.code, 130) << ran.err;
    EXPECT_EQ(ran.json()["exit_code"], 130);
    EXPECT_NE(ran.err.find("signal 2"), std::string::npos) << ran.err;
    EXPECT_EQ(Stored(42), 1234);
    EXPECT_EQ(Stored(50), -5678);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(OutcomeOf(rows[0]), "stored");
    ASSERT_TRUE(rows[0].asLeft && rows[0].intended);
    EXPECT_EQ(rows[0].asLeft->right, -5678);
    EXPECT_EQ(rows[0].intended->right, -5678);
}

// One before the first write stops the command: nothing written, and a row that says so.
TEST_F(Command, ASignalBeforeTheStoreStopsWithNothingWritten) {
    Store(42, 11);
    bool raised = false;
    BeforeEachCall([&](const std::string& call) {
        if (!raised && call.rfind("WriteSPIEx(03 ", 0) == 0) raised = std::raise(SIGTERM) == 0;
    });
    const Ran ran = Run({"save", "1234", "-5678"});
    BeforeEachCall({});
    EXPECT_EQ(ran.code, 128 + SIGTERM) << ran.err;
    EXPECT_EQ(CountCalls("WriteSPIEx(06)"), 0u);
    EXPECT_EQ(Stored(42), 11);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(OutcomeOf(rows[0]), "interrupted");
    EXPECT_NE(rows[0].detail.find("nothing written"), std::string::npos) << rows[0].detail;
}

// A unit that reports no USB serial number is changed only under an identity the operator gives:
// without one nothing is written (measure still measures and says so); with --unit-id the row
// keeps it beside the empty serial number, and history finds it.
TEST_F(Command, AUnitWithoutASerialIsStoredOnlyUnderTheOperatorsIdentity) {
    sim::DeviceOptions options;
    options.serialNumber.clear();
    ReplaceUnit(options);
    RegisterDriver();
    Store(42, 11);
    const Ran refused = Run({"--json", "save", "1", "2"});
    EXPECT_EQ(refused.code, cal::kExitNoDevice) << refused.err;
    EXPECT_NE(refused.err.find("--unit-id"), std::string::npos) << refused.err;
    EXPECT_EQ(CountCalls("WriteSPIEx(06)"), 0u);
    EXPECT_EQ(Stored(42), 11);

    const Ran measured = Run({"--json", "measure"});
    EXPECT_EQ(measured.code, cal::kExitSuccess) << measured.err;
    EXPECT_NE(measured.json()["detail"].get<std::string>().find("no USB serial number"), std::string::npos);

    const Ran labelled = Run({"--json", "--unit-id", "LABEL-7", "save", "1", "2"});
    ASSERT_EQ(labelled.code, cal::kExitSuccess) << labelled.err;
    EXPECT_EQ(labelled.json()["device"]["unit_id"], "LABEL-7");
    EXPECT_EQ(Stored(42), 1);
    const Ran mine = Run({"--json", "history", "--serial", "LABEL-7"});
    ASSERT_EQ(mine.json()["rows"].size(), 1u) << mine.out;
    EXPECT_EQ(mine.json()["rows"][0]["device"]["serial_number"], "");
    const Ran empty = Run({"history", "--serial", ""});
    EXPECT_EQ(empty.code, cal::kExitUsage);
}

// A simulated unit (the fixture's driver is the simulated one) is measured and marked as such,
// and stored only with --allow-simulated: a stray simulation on a station records nothing as real.
TEST_F(Command, ASimulatedUnitIsMarkedAndStoredOnlyWhenAllowed) {
    RegisterDriver();
    Store(42, 11);
    allowSimulated = false;
    const Ran refused = Run({"--json", "save", "1", "2"});
    EXPECT_EQ(refused.code, cal::kExitNoDevice) << refused.err;
    EXPECT_NE(refused.err.find("--allow-simulated"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.json()["simulated"], true);
    EXPECT_EQ(CountCalls("WriteSPIEx(06)"), 0u);
    EXPECT_EQ(Stored(42), 11);
    const Ran measured = Run({"--json", "measure"});
    EXPECT_EQ(measured.code, cal::kExitSuccess) << measured.err;
    EXPECT_EQ(measured.json()["device"]["simulated"], true);
    const Ran history = Run({"history"});
    EXPECT_NE(history.out.find("SIMULATED"), std::string::npos) << history.out;
    for (const calibration::CalibrationResult& row : Rows()) EXPECT_TRUE(row.unit.simulated);
}

// Hostile text through the commands with --json: what is not UTF-8 is refused before anything is
// sent; control characters and formula cells are stored as given and shown harmless; every JSON
// output is one valid document.
struct HostileCase {
    const char* name;
    std::vector<std::string> arguments;
    int code;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class Hostile : public Command, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, IsRefusedOrShownSafely) {
    RegisterDriver();
    Store(42, 11);
    const Ran ran = Run(GetParam().arguments);
    EXPECT_EQ(ran.code, GetParam().code) << ran.err;
    ASSERT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out.substr(0, 200);
    const Json result = Json::parse(ran.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << ran.out.substr(0, 200);
    EXPECT_EQ(result["exit_code"], GetParam().code);
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << "a control character reached the terminal";
    if (GetParam().code == cal::kExitUsage) {
        EXPECT_TRUE(CallNames().empty());
        EXPECT_EQ(Stored(42), 11);
        return;
    }
    // Stored as given; the history in every form stays harmless.
    const Ran text = Run({"history"});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out.substr(0, 200);
    const Ran csv = Run({"history", "--csv"});
    EXPECT_EQ(csv.out.find(",=cmd"), std::string::npos) << csv.out.substr(0, 400);
    EXPECT_EQ(csv.out.find(",@SUM"), std::string::npos) << csv.out.substr(0, 400);
    const Ran json = Run({"--json", "history"});
    EXPECT_FALSE(Json::parse(json.out, nullptr, false).is_discarded());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Hostile,
    ::testing::Values(
        HostileCase{"AnOperatorInLatin1", {"--json", "--operator", "Zo\xEB", "save", "1", "2"}, cal::kExitUsage},
        HostileCase{"AStationInLatin1", {"--json", "--station", "B\xE4nk", "save", "1", "2"}, cal::kExitUsage},
        HostileCase{"AUnitIdWithAnOverlongSlash", {"--json", "--unit-id", "\xC0\xAF", "save", "1", "2"}, cal::kExitUsage},
        HostileCase{"ARecordInLatin1", {"--json", "--db", "/tmp/M\xFCller.sqlite", "measure"}, cal::kExitUsage},
        HostileCase{"AnOffsetInLatin1", {"--json", "save", "1\xA0", "2"}, cal::kExitUsage},
        HostileCase{"AHistoryFilterInLatin1", {"--json", "history", "--serial", "S\xE9"}, cal::kExitUsage},
        HostileCase{"TerminalEscapesInTheOperator", {"--json", "--operator", "\x1b]0;PWNED\x07", "save", "1", "2"}, cal::kExitSuccess},
        HostileCase{"AFormulaAsTheStation", {"--json", "--station", "=cmd|' /C calc'!A0", "save", "1", "2"}, cal::kExitSuccess},
        HostileCase{"AFormulaAsTheOperator", {"--json", "--operator", "@SUM(1+1)*cmd", "save", "1", "2"}, cal::kExitSuccess},
        HostileCase{"AMegabyteName", {"--json", "--operator", std::string(1 << 20, 'n'), "save", "1", "2"}, cal::kExitSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// The environment's operator name is checked the same way.
TEST_F(Command, AnOperatorFromTheEnvironmentThatIsNotUtf8IsRefused) {
    RegisterDriver();
    platform::SetEnvironmentVariable("TREVALON_OPERATOR", "M\xFCller");
    if (platform::GetEnvironmentVariable("TREVALON_OPERATOR") != std::string("M\xFCller")) {
        platform::SetEnvironmentVariable("TREVALON_OPERATOR", nullptr);
        GTEST_SKIP() << "this system keeps its environment as UTF-16: its text is always valid";
    }
    const Ran ran = Run({"--json", "save", "1", "2"});
    platform::SetEnvironmentVariable("TREVALON_OPERATOR", nullptr);
    EXPECT_EQ(ran.code, cal::kExitUsage) << ran.err;
    EXPECT_NE(ran.err.find("TREVALON_OPERATOR is not valid UTF-8"), std::string::npos) << ran.err;
    EXPECT_TRUE(CallNames().empty());
}

// An output that cannot be written is a failure with its own exit status, never a success.
TEST_F(Command, AnOutputThatCannotBeWrittenFailsLoudly) {
    ASSERT_EQ(Run({"save", "1", "2"}).code, cal::kExitSuccess);
    brokenOutput = true;
    for (const std::vector<std::string>& line : {std::vector<std::string>{"--json", "history"},
                                                 std::vector<std::string>{"history", "--csv"},
                                                 std::vector<std::string>{"--json", "read"}}) {
        const Ran ran = Run(line);
        EXPECT_EQ(ran.code, cal::kExitOutputFailed) << line[1];
        EXPECT_NE(ran.err.find("the output could not be written"), std::string::npos) << ran.err;
    }
}

// Another program takes the record's write lock while the store runs and holds it past the busy
// timeout: the unit holds the whole new pair, so the completion is not lost and not "in progress"
// for good: it waits beside the record (exit 8, the record is late) and the next command that
// opens the record completes the row.
TEST_F(Command, ACompletedStoreIsNeverRecordedAsInterrupted) {
    busyTimeoutMs = 100;
    std::shared_ptr<sqlite3> lock;
    betweenWrites = [&] { lock = HoldWriteLock(db); };
    const Ran late = Run({"--json", "save", "1234", "-5678"});
    betweenWrites = {};
    EXPECT_EQ(late.code, cal::kExitRecordLate) << late.err;
    EXPECT_NE(late.err.find("the record is late"), std::string::npos) << late.err;
    EXPECT_EQ(late.json()["outcome"], "stored");
    EXPECT_EQ(Stored(42), 1234);
    EXPECT_EQ(Stored(50), -5678);
    lock.reset();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(OutcomeOf(Rows()[0]), "interrupted");  // in progress, until a program completes it

    ASSERT_EQ(Run({"save", "1", "2"}).code, cal::kExitSuccess);
    const std::vector<calibration::CalibrationResult> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(OutcomeOf(rows[0]), "stored");
    EXPECT_EQ(rows[0].written, (calibration::PerChannel<bool>{true, true}));
    ASSERT_TRUE(rows[0].asLeft);
    EXPECT_EQ(rows[0].asLeft->right, -5678);
}

// The record's folder removed while the store runs: no success without the row. The command
// says so (exit 6) and the row is written again where the record now is.
TEST_F(Command, ARecordRemovedDuringTheStoreIsNoSuccess) {
    const std::string nested = folder.File("line/calibrations.sqlite");
    std::filesystem::create_directories(folder.File("line"));
    std::error_code refused;
    betweenWrites = [&] { std::filesystem::remove_all(folder.File("line"), refused); };
    const Ran ran = Run({"--json", "--db", nested, "save", "1234", "-5678"});
    betweenWrites = {};
    if (refused) GTEST_SKIP() << "this system does not let an open file be removed: " << refused.message();
    EXPECT_EQ(ran.code, cal::kExitRecordFailed) << ran.err;
    EXPECT_NE(ran.err.find("the record was moved or removed during the calibration"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.json()["record"]["written"], false);
    std::string error;
    auto log = record::SqliteRecord::OpenForReading(nested, &error);
    ASSERT_NE(log, nullptr) << error;
    std::vector<std::string> outcomes;
    log->Rows({}, [&](const calibration::CalibrationResult& row) {
        outcomes.push_back(OutcomeOf(row));
        return true;
    });
    EXPECT_EQ(outcomes, std::vector<std::string>{"stored"});
}

}  // namespace
