#include "cli/cal_commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "calibration/offset_measurement.h"
#include "calibration/stored_offsets.h"
#include "cli/calibration_log.h"
#include "cli/exit_codes.h"
#include "device/daq_device.h"
#include "device/offset_record.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "platform/utf16.h"

namespace cal {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProgram = "trevalon-cal";
constexpr const char* kUsage =
    "usage: trevalon-cal [--json] [--db FILE] (list | measure [--save] | read | save LEFT RIGHT |"
    " history [--csv] [--since DATE])";
// How often the recording is looked at, and how long it may stand still before it counts as
// failed (the driver delivers a block every few milliseconds while it streams).
constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kStallLimitMs = 2000;
constexpr int kProgressWidth = 40;
// How long a freshly opened connection may take to answer.

struct Options {
    bool json = false;
    std::string db;
    bool save = false;
    bool csv = false;
    std::string since;
    std::string left;
    std::string right;
};

// A failure on its way out: the exit status and the one line that names it.
struct Failure {
    int code = kExitSuccess;
    std::string what;
    explicit operator bool() const { return code != kExitSuccess; }
};

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A whole signed 32-bit decimal number, nothing before or after it.
bool ParseOffset(const std::string& text, std::int32_t* value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, *value);
    return error == std::errc() && end == last && first != last;
}

Json PairJson(const std::optional<OffsetValues>& pair) {
    if (!pair) return nullptr;
    return Json{{"left", pair->left}, {"right", pair->right}};
}

Json ChannelJson(const std::optional<ChannelRecord>& channel) {
    if (!channel) return nullptr;
    return Json{{"offset", channel->offset},
                {"std_dev", channel->standardDeviation},
                {"min", channel->minimum},
                {"max", channel->maximum},
                {"full_scale", channel->fullScale}};
}

Json RowJson(const CalibrationRow& row) {
    return Json{{"id", row.id},
                {"time", row.time},
                {"station", row.station},
                {"software_version", row.softwareVersion},
                {"command", row.command},
                {"product_name", row.productName},
                {"device_identity", row.deviceIdentity},
                {"as_found", PairJson(row.asFound)},
                {"measured", row.measuredLeft || row.measuredRight
                                 ? Json{{"left", ChannelJson(row.measuredLeft)},
                                        {"right", ChannelJson(row.measuredRight)}}
                                 : Json(nullptr)},
                {"as_left", PairJson(row.asLeft)},
                {"outcome", row.outcome},
                {"detail", row.detail}};
}

ChannelRecord ToRecord(const calibration::ChannelStatistics& stats) {
    return {stats.offset, stats.standardDeviation, stats.minimum, stats.maximum, stats.reachedFullScale};
}
OffsetValues ToValues(const calibration::OffsetPair& pair) { return {pair.left, pair.right}; }

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string PairText(const std::optional<OffsetValues>& pair) {
    if (!pair) return "-";
    return "left " + std::to_string(pair->left) + ", right " + std::to_string(pair->right);
}

// One run of a command that talks to the device: what it found, its row and its way out.
class Run {
public:
    Run(Console& console, const Options& options, const char* command)
        : console_(console), options_(options) {
        row_.time = platform::UtcTimestamp();
        row_.station = platform::HostName();
        row_.softwareVersion = SoftwareVersion();
        row_.command = command;
        result_["command"] = command;
    }

    Console& console() { return console_; }
    const Options& options() const { return options_; }
    CalibrationRow& row() { return row_; }
    Json& result() { return result_; }

    // Connects and notes the device; a failure when there is none.
    Failure Connect(brindle::CDaqDevice& daq) {
        daq.Connect();
        if (!daq.IsConnected())
            return {kExitNoDevice, "no Trevalon-200 found (no control interface 20B1:2027)"};
        row_.productName = daq.ProductName();
        row_.deviceIdentity = Narrow(daq.InterfacePath());
        result_["device"] = Json{{"product_name", row_.productName},
                                 {"interface", row_.deviceIdentity}};
        return {};
    }

    // Writes the row (for the commands that keep one); a failure when it could not be written.
    Failure Record() {
        const std::string path = options_.db.empty() ? console_.defaultRecordPath : options_.db;
        Json record{{"file", path}, {"written", false}};
        Failure failure = WriteRow(path);
        if (failure) record["error"] = failure.what;
        else record["written"] = true;
        result_["record"] = record;
        return failure;
    }

    // Prints the result and the error line, and gives the exit status.
    int Finish(const Failure& failure, const std::function<void(std::ostream&)>& human) {
        result_["exit_code"] = failure.code;
        if (failure) result_["error"] = failure.what;
        if (options_.json) {
            console_.out << result_.dump() << "\n";
        } else if (human) {
            human(console_.out);
        }
        console_.out.flush();
        return failure.code;
    }

    void Error(const std::string& what) { console_.err << kProgram << ": " << what << "\n"; }

private:
    Failure WriteRow(const std::string& path) {
        if (path.empty())
            return {kExitRecordFailed, "the record could not be written: no folder for it (set --db)"};
        if (options_.db.empty()) {
            const std::size_t slash = path.find_last_of("/\\");
            if (slash != std::string::npos && !platform::CreateFolders(path.substr(0, slash)))
                return {kExitRecordFailed, "the record could not be written: " + path +
                                               ": cannot create its folder"};
        }
        std::string error;
        std::unique_ptr<CalibrationLog> log = CalibrationLog::Open(path, &error);
        if (log) {
            log->SetInsideTransactionHook(console_.insideRecordTransaction);
            if (log->Append(row_, &error)) return {};
        }
        return {kExitRecordFailed, "the record could not be written: " + path + ": " + error};
    }

    Console& console_;
    const Options& options_;
    CalibrationRow row_;
    Json result_;
};

// Ends a command that keeps a row: the failure (if any) is the row's outcome; the row is written
// whatever happened; the first failure decides the exit status.
int FinishWithRecord(Run& run, Failure failure, const std::function<void(std::ostream&)>& human) {
    if (failure) {
        run.row().outcome = "failed";
        run.row().detail = failure.what;
        run.Error(failure.what);
    }
    const Failure recorded = run.Record();
    if (recorded) run.Error(recorded.what);
    return run.Finish(failure ? failure : recorded, human);
}

void DrawProgress(std::ostream& err, double seconds) {
    const double fraction = std::min(1.0, std::max(0.0, seconds / calibration::kRecordingSeconds));
    const int filled = static_cast<int>(fraction * kProgressWidth);
    err << "\rRecording [" << std::string(filled, '#') << std::string(kProgressWidth - filled, ' ')
        << "] " << Fixed(seconds, 1) << " s" << std::flush;
}

// Records until the measurement is complete; a failure when the recording stands still.
Failure Record(Run& run, calibration::OffsetMeasurement& measurement) {
    const TWaveData* recording = measurement.Recording();
    std::uint32_t position = recording->GetPosition();
    std::uint32_t lastChange = platform::GetTickCount();
    while (!measurement.IsComplete()) {
        platform::Sleep(kPollMs);
        if (run.console().progress) DrawProgress(run.console().err, measurement.RecordedSeconds());
        const std::uint32_t now = platform::GetTickCount();
        if (recording->GetPosition() != position) {
            position = recording->GetPosition();
            lastChange = now;
        } else if (now - lastChange >= kStallLimitMs) {
            measurement.Abort();
            if (run.console().progress) run.console().err << "\n";
            return {kExitRecordingFailed, "recording failed: the audio driver delivered nothing for " +
                                              std::to_string(kStallLimitMs / 1000) + " s after " +
                                              Fixed(measurement.RecordedSeconds(), 2) + " s"};
        }
    }
    if (run.console().progress) {
        DrawProgress(run.console().err, measurement.RecordedSeconds());
        run.console().err << "\n";
    }
    return {};
}

int List(Console& console, const Options& options) {
    Run run(console, options, "list");
    brindle::CDaqDevice daq;
    Failure failure = run.Connect(daq);
    bool firmware = false;
    if (!failure) {
        firmware = daq.FirmwareRuns();
        run.result()["device"]["firmware"] = firmware ? "running" : "not running";
    } else {
        run.result()["device"] = nullptr;
    }
    const std::int32_t input = calibration::FindSoundDevice(TSoundPort::kInput);
    const std::int32_t output = calibration::FindSoundDevice(TSoundPort::kOutput);
    if (input >= 0 && output >= 0) {
        run.result()["sound_device"] = Json{{"name", calibration::SoundDeviceName(input)},
                                            {"driver", calibration::SoundDriverName(input)},
                                            {"index", input}};
    } else {
        run.result()["sound_device"] = nullptr;
        if (!failure) failure = {kExitNoDevice, "no sound device of the Trevalon-200 found"};
    }
    if (failure) run.Error(failure.what);
    const Json result = run.result();
    return run.Finish(failure, [&](std::ostream& out) {
        if (result["device"].is_null()) {
            out << "Device:        none\n";
        } else {
            out << "Device:        " << result["device"]["product_name"].get<std::string>() << "\n"
                << "Interface:     " << result["device"]["interface"].get<std::string>() << "\n"
                << "Firmware:      " << result["device"]["firmware"].get<std::string>() << "\n";
        }
        if (result["sound_device"].is_null()) {
            out << "Sound device:  none\n";
        } else {
            out << "Sound device:  " << result["sound_device"]["name"].get<std::string>() << " ("
                << result["sound_device"]["driver"].get<std::string>() << ")\n";
        }
    });
}

// What measure and save print for people.
void PrintCalibration(std::ostream& out, const CalibrationRow& row, const Json& result) {
    if (!row.productName.empty()) out << "Device:     " << row.productName << "\n";
    if (row.asFound) out << "As found:   " << PairText(row.asFound) << "\n";
    if (row.measuredLeft && row.measuredRight) {
        out << "Measured over " << result["measured"]["frames"].get<std::uint32_t>()
            << " frames (0.5 s to 3.5 s):\n";
        const std::pair<const char*, const ChannelRecord*> channels[] = {
            {"left ", &*row.measuredLeft}, {"right", &*row.measuredRight}};
        for (const auto& [name, channel] : channels) {
            out << "  " << name << "  offset " << channel->offset << "  std dev "
                << Fixed(channel->standardDeviation, 2) << "  min " << channel->minimum << "  max "
                << channel->maximum << (channel->fullScale ? "  FULL SCALE" : "") << "\n";
        }
    }
    if (row.asLeft) out << "As left:    " << PairText(row.asLeft) << "\n";
    const Json& record = result["record"];
    if (record.is_object() && record["written"].get<bool>())
        out << "Recorded in " << record["file"].get<std::string>() << "\n";
}

// Stores offsets and reads them back: the as-left values, and a failure unless the device holds
// exactly the requested numbers.
Failure Store(Run& run, brindle::CDaqDevice& daq, const calibration::OffsetPair& offsets) {
    calibration::OffsetPair asLeft;
    bool readBack = false;
    const calibration::StoreResult stored = calibration::StoreOffsets(daq, offsets, &asLeft, &readBack);
    if (readBack) run.row().asLeft = ToValues(asLeft);
    run.result()["as_left"] = PairJson(run.row().asLeft);
    if (stored == calibration::StoreResult::kNotConnected)
        return {kExitNoDevice, "store failed: the Trevalon-200 is not connected"};
    if (!readBack)
        return {kExitNotReadBack, "store failed: the stored offsets could not be read back"};
    if (!(asLeft == offsets)) {
        std::string what = "store failed: the device reads back " + PairText(ToValues(asLeft)) +
                           " for " + PairText(ToValues(offsets));
        if (calibration::StoredFormOf(offsets) == asLeft)
            what += " (offsets beyond +-" + std::to_string(brindle::offset_record::kMagnitudeLimit) +
                    " are kept as 0)";
        return {kExitNotReadBack, what};
    }
    return {};
}

// The stored offsets before anything changes them; without an answer the device counts as gone.
Failure ReadAsFound(Run& run, brindle::CDaqDevice& daq) {
    calibration::OffsetPair found;
    if (!calibration::ReadStoredOffsets(daq, &found))
        return {kExitNoDevice, "the Trevalon-200 did not answer the read of its stored offsets"};
    run.row().asFound = ToValues(found);
    run.result()["as_found"] = PairJson(run.row().asFound);
    return {};
}

Failure MeasureSteps(Run& run, brindle::CDaqDevice& daq, bool save) {
    if (Failure failure = run.Connect(daq)) return failure;
    if (calibration::FindSoundDevice(TSoundPort::kOutput) == -1 ||
        calibration::FindSoundDevice(TSoundPort::kInput) == -1)
        return {kExitNoDevice, "no sound device of the Trevalon-200 found"};
    if (Failure failure = ReadAsFound(run, daq)) return failure;

    calibration::OffsetMeasurement measurement(daq);
    const calibration::StartResult started = measurement.Start();
    if (started != calibration::StartResult::kStarted) {
        return {started == calibration::StartResult::kNoSoundDevice ? kExitNoDevice : kExitRecordingFailed,
                std::string("recording failed: ") + calibration::Describe(started) +
                    (measurement.Problem().empty() ? "" : " (" + measurement.Problem() + ")")};
    }
    if (Failure failure = Record(run, measurement)) return failure;
    calibration::OffsetStatistics stats;
    measurement.Finish(&stats);
    run.row().measuredLeft = ToRecord(stats.left());
    run.row().measuredRight = ToRecord(stats.right());
    Json measured = Json{{"left", ChannelJson(run.row().measuredLeft)},
                         {"right", ChannelJson(run.row().measuredRight)},
                         {"frames", stats.frames}};
    run.result()["measured"] = measured;

    // The control link must have lasted the recording: a device that went meanwhile has lost
    // its range and cannot take the offsets.
    calibration::OffsetPair still;
    if (!calibration::ReadStoredOffsets(daq, &still))
        return {kExitNoDevice, "the Trevalon-200 stopped answering during the measurement"};
    if (!save) {
        run.row().outcome = "measured";
        return {};
    }
    if (Failure failure = Store(run, daq, {stats.left().offset, stats.right().offset})) return failure;
    run.row().outcome = "stored";
    return {};
}

int Measure(Console& console, const Options& options) {
    Run run(console, options, "measure");
    run.result()["save"] = options.save;
    brindle::CDaqDevice daq;
    const Failure failure = MeasureSteps(run, daq, options.save);
    return FinishWithRecord(run, failure, [&](std::ostream& out) {
        PrintCalibration(out, run.row(), run.result());
    });
}

int Read(Console& console, const Options& options) {
    Run run(console, options, "read");
    brindle::CDaqDevice daq;
    Failure failure = run.Connect(daq);
    calibration::OffsetPair stored;
    if (!failure && !calibration::ReadStoredOffsets(daq, &stored))
        failure = {kExitNoDevice, "the Trevalon-200 did not answer the read of its stored offsets"};
    if (!failure) run.result()["offsets"] = Json{{"left", stored.left}, {"right", stored.right}};
    if (failure) run.Error(failure.what);
    return run.Finish(failure, [&](std::ostream& out) {
        out << "left " << stored.left << "\nright " << stored.right << "\n";
    });
}

int Save(Console& console, const Options& options, const calibration::OffsetPair& offsets) {
    Run run(console, options, "save");
    run.result()["requested"] = Json{{"left", offsets.left}, {"right", offsets.right}};
    brindle::CDaqDevice daq;
    Failure failure = run.Connect(daq);
    if (!failure) failure = ReadAsFound(run, daq);
    if (!failure) failure = Store(run, daq, offsets);
    if (!failure) run.row().outcome = "stored";
    return FinishWithRecord(run, failure, [&](std::ostream& out) {
        PrintCalibration(out, run.row(), run.result());
    });
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsv(std::ostream& out, const std::vector<CalibrationRow>& rows) {
    out << "id,time,station,software_version,command,product_name,device_identity,"
           "as_found_left,as_found_right,measured_left,measured_right,std_dev_left,std_dev_right,"
           "min_left,min_right,max_left,max_right,full_scale_left,full_scale_right,"
           "as_left_left,as_left_right,outcome,detail\n";
    for (const CalibrationRow& row : rows) {
        out << row.id << ',' << CsvField(row.time) << ',' << CsvField(row.station) << ','
            << CsvField(row.softwareVersion) << ',' << CsvField(row.command) << ','
            << CsvField(row.productName) << ',' << CsvField(row.deviceIdentity) << ',';
        auto pair = [&](const std::optional<OffsetValues>& values) {
            out << (values ? std::to_string(values->left) : "") << ','
                << (values ? std::to_string(values->right) : "") << ',';
        };
        pair(row.asFound);
        const ChannelRecord* l = row.measuredLeft ? &*row.measuredLeft : nullptr;
        const ChannelRecord* r = row.measuredRight ? &*row.measuredRight : nullptr;
        auto both = [&](auto field) {
            out << (l ? field(*l) : std::string()) << ',' << (r ? field(*r) : std::string()) << ',';
        };
        both([](const ChannelRecord& c) { return std::to_string(c.offset); });
        both([](const ChannelRecord& c) { return Fixed(c.standardDeviation, 3); });
        both([](const ChannelRecord& c) { return std::to_string(c.minimum); });
        both([](const ChannelRecord& c) { return std::to_string(c.maximum); });
        both([](const ChannelRecord& c) { return std::string(c.fullScale ? "1" : "0"); });
        pair(row.asLeft);
        out << CsvField(row.outcome) << ',' << CsvField(row.detail) << "\n";
    }
}

int History(Console& console, const Options& options) {
    const std::string path = options.db.empty() ? console.defaultRecordPath : options.db;
    std::vector<CalibrationRow> rows;
    std::string error;
    // No file yet: nothing was recorded.
    if (!path.empty() && std::ifstream(path).good()) {
        std::unique_ptr<CalibrationLog> log = CalibrationLog::OpenForReading(path, &error);
        if (!log || !log->Rows(options.since, &rows, &error)) {
            const std::string what = "the record could not be read: " + path + ": " + error;
            console.err << kProgram << ": " << what << "\n";
            if (options.json)
                console.out << Json{{"command", "history"}, {"exit_code", kExitRecordFailed},
                                    {"error", what}}.dump() << "\n";
            return kExitRecordFailed;
        }
    }
    if (options.json) {
        Json list = Json::array();
        for (const CalibrationRow& row : rows) list.push_back(RowJson(row));
        console.out << Json{{"command", "history"}, {"file", path}, {"rows", list},
                            {"exit_code", kExitSuccess}}.dump() << "\n";
    } else if (options.csv) {
        PrintCsv(console.out, rows);
    } else {
        for (const CalibrationRow& row : rows) {
            console.out << row.time << "  " << row.command << "  " << row.outcome << "  as found "
                        << PairText(row.asFound) << "  measured "
                        << (row.measuredLeft && row.measuredRight
                                ? PairText(OffsetValues{row.measuredLeft->offset, row.measuredRight->offset})
                                : std::string("-"))
                        << "  as left " << PairText(row.asLeft) << "  (" << row.station << ")\n";
        }
        if (rows.empty()) console.out << "No calibrations recorded in " << path << "\n";
    }
    return kExitSuccess;
}

// "YYYY-MM-DD" with an optional "THH:MM" or "THH:MM:SS" and "Z": what --since takes.
bool IsTimePrefix(const std::string& text) {
    // Digits where the pattern has 9, the pattern's character elsewhere.
    static const char* const kPatterns[] = {"9999-99-99", "9999-99-99T99:99", "9999-99-99T99:99Z",
                                            "9999-99-99T99:99:99", "9999-99-99T99:99:99Z"};
    for (const char* pattern : kPatterns) {
        const std::string p(pattern);
        if (p.size() != text.size()) continue;
        bool matches = true;
        for (std::size_t i = 0; i < p.size() && matches; ++i)
            matches = p[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : p[i] == text[i];
        if (matches) return true;
    }
    return false;
}

int UsageError(Console& console, const std::string& what) {
    console.err << kProgram << ": " << what << "\n" << kUsage << "\n";
    return kExitUsage;
}

}  // namespace

const char* SoftwareVersion() { return TREVALON_CAL_VERSION; }

int RunCommand(const std::vector<std::string>& arguments, Console& console) {
    Options options;
    CLI::App app{"Measures, stores and reads the DC offsets of the Trevalon-200's two inputs, and "
                 "keeps a record of every calibration.",
                 kProgram};
    app.set_version_flag("--version", SoftwareVersion());
    app.footer(std::string(kExitCodeHelp) +
               "\nThe record: one SQLite file, by default $XDG_DATA_HOME/trevalon/calibrations.sqlite"
               " (~/.local/share/trevalon/... without it; %LOCALAPPDATA%\\trevalon\\... on Windows).");
    app.add_flag("--json", options.json, "one JSON object on standard output");
    app.add_option("--db", options.db, "the record's file");
    app.require_subcommand(1, 1);
    app.fallthrough();

    app.add_subcommand("list", "the device's interface, product name, firmware state, sound device");
    CLI::App* measure = app.add_subcommand("measure", "record 4 s and compute each input's offset");
    measure->add_flag("--save", options.save, "store the measured offsets in the device");
    app.add_subcommand("read", "the offsets stored in the device");
    CLI::App* save = app.add_subcommand("save", "store two offsets in the device");
    save->add_option("LEFT", options.left, "left offset (signed 32-bit)")->required();
    save->add_option("RIGHT", options.right, "right offset (signed 32-bit)")->required();
    CLI::App* history = app.add_subcommand("history", "the recorded calibrations");
    history->add_flag("--csv", options.csv, "comma-separated values");
    history->add_option("--since", options.since, "only rows at or after DATE (YYYY-MM-DD[THH:MM[:SS]][Z])");

    // A word where the command belongs that names none: say so rather than "a command is required".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--db") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        const auto named = app.get_subcommands([&](const CLI::App* command) { return command->get_name() == word; });
        if (named.empty())
            return UsageError(console, "unknown command \"" + word + "\"");
        break;
    }

    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        console.out << app.help();
        return kExitSuccess;
    } catch (const CLI::CallForVersion&) {
        console.out << SoftwareVersion() << "\n";
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        return UsageError(console, e.what());
    }

    if (app.got_subcommand("list")) return List(console, options);
    if (app.got_subcommand("measure")) return Measure(console, options);
    if (app.got_subcommand("read")) return Read(console, options);
    if (app.got_subcommand("save")) {
        calibration::OffsetPair offsets;
        if (!ParseOffset(options.left, &offsets.left))
            return UsageError(console, "LEFT is not a signed 32-bit integer: \"" + options.left + "\"");
        if (!ParseOffset(options.right, &offsets.right))
            return UsageError(console, "RIGHT is not a signed 32-bit integer: \"" + options.right + "\"");
        return Save(console, options, offsets);
    }
    if (options.csv && options.json)
        return UsageError(console, "--csv and --json exclude each other");
    if (!options.since.empty() && !IsTimePrefix(options.since))
        return UsageError(console, "DATE is not YYYY-MM-DD[THH:MM[:SS]][Z]: \"" + options.since + "\"");
    return History(console, options);
}

}  // namespace cal
