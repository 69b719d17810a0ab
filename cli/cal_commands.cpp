// The workflow of trevalon-cal's commands: connecting, recording, judging and storing, and the
// row each command keeps in the record. The command line is read in cli/arguments, everything
// printed is laid out in cli/output.
#include "cli/cal_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/offset_limits.h"
#include "calibration/offset_measurement.h"
#include "calibration/stored_offsets.h"
#include "cli/arguments.h"
#include "cli/calibration_log.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "device/daq_device.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/system_info.h"
#include "platform/utf16.h"
#include "product/product.h"

namespace cal {
namespace {

// How often the recording is looked at, and how long it may stand still before it counts as
// failed (the driver delivers a block every few milliseconds while it streams).
constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kStallLimitMs = 2000;
constexpr const char* kOperatorVariable = "TREVALON_OPERATOR";
constexpr const char* kFirmwareRunning = "running";
constexpr const char* kFirmwareNotRunning = "not running";

// A failure on its way out: the exit status and the one line that names it.
struct Failure {
    int code = kExitSuccess;
    std::string what;
    const char* outcome = kOutcomeFailed;  // the row's outcome when it ends the command
    explicit operator bool() const { return code != kExitSuccess; }
};

// A request to end the program, taken where nothing is half done.
Failure Interrupted(int signal, const std::string& when) {
    return {kExitInterruptedBase + signal,
            "interrupted (signal " + std::to_string(signal) + ") " + when, kOutcomeInterrupted};
}

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// "no Trevalon-200 found (no control interface 20B1:2027)"
std::string NoDeviceText() {
    char text[96];
    std::snprintf(text, sizeof text, "no %s found (no control interface %04X:%04X)", product::kDeviceName,
                  static_cast<unsigned>(product::kUsbVendorId), static_cast<unsigned>(product::kUsbProductId));
    return text;
}

ChannelRecord ToRecord(const calibration::ChannelStatistics& stats) {
    return {stats.offset, stats.standardDeviation, stats.minimum, stats.maximum, stats.reachedFullScale, {}};
}
OffsetValues ToValues(const calibration::OffsetPair& pair) { return {pair.left, pair.right}; }

// One run of a command that talks to the device: what it found, its row and its way out.
class Run {
public:
    Run(Console& console, const Options& options, const char* command)
        : console_(console), options_(options),
          path_(options.db.empty() ? console.defaultRecordPath : options.db) {
        row_.time = platform::UtcTimestamp();
        row_.startTime = platform::UtcTimestampMs();
        row_.station = options.station.empty() ? platform::HostName() : options.station;
        row_.operatorName = options.operatorName;
        if (row_.operatorName.empty())
            row_.operatorName = platform::GetEnvironmentVariable(kOperatorVariable).value_or("");
        row_.softwareVersion = SoftwareVersion();
        row_.command = command;
        result_["command"] = command;
    }

    Console& console() { return console_; }
    const Options& options() const { return options_; }
    CalibrationRow& row() { return row_; }
    Json& result() { return result_; }
    bool HasRecord() const { return log_ != nullptr; }

    // Opens the record and makes sure a row can be written (its folder, the file, its schema, its
    // lock), before anything is sent to the device.
    Failure OpenRecord() {
        result_["record"] = Json{{"file", path_}, {"written", false}};
        Failure failure = OpenLog();
        if (failure) result_["record"]["error"] = failure.what;
        return failure;
    }

    // Connects and notes the device; a failure when there is none.
    Failure Connect(brindle::CDaqDevice& daq) {
        daq.Connect();
        if (!daq.IsConnected())
            return {kExitNoDevice, NoDeviceText()};
        row_.productName = daq.ProductName();
        row_.deviceIdentity = Narrow(daq.InterfacePath());
        row_.serialNumber = daq.SerialNumber();
        row_.firmware = daq.FirmwareRuns() ? kFirmwareRunning : kFirmwareNotRunning;
        result_["device"] = Json{{"product_name", row_.productName},
                                 {"serial_number", row_.serialNumber},
                                 {"interface", row_.deviceIdentity},
                                 {"firmware", row_.firmware}};
        result_["operator"] = row_.operatorName;
        result_["station"] = row_.station;
        return {};
    }

    // Writes the row "in progress" with what a store intends, before its first write: a program
    // ended at any later point leaves a row that names the unit and the values.
    Failure BeginStore(const calibration::OffsetPair& intended) {
        row_.intended = OffsetValues{intended.left, intended.right};
        row_.outcome = kOutcomeInProgress;
        return WriteRow();
    }

    // Completes the row (or writes it whole, for a command that never began a store); a failure
    // when it could not be written.
    Failure CompleteRow() {
        row_.endTime = platform::UtcTimestampMs();
        return WriteRow();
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

    void Error(const std::string& what) { PrintError(console_.err, what); }

private:
    Failure CannotWrite(const std::string& why) const {
        return {kExitRecordFailed, "the record could not be written: " + why};
    }

    Failure OpenLog() {
        if (path_.empty()) return CannotWrite("no folder for it (set --db)");
        if (options_.db.empty()) {
            const std::size_t slash = path_.find_last_of("/\\");
            if (slash != std::string::npos && !platform::CreateFolders(path_.substr(0, slash)))
                return CannotWrite(path_ + ": cannot create its folder");
        }
        std::string error;
        log_ = CalibrationLog::Open(path_, &error);
        if (!log_) return CannotWrite(path_ + ": " + error);
        log_->SetInsideTransactionHook(console_.insideRecordTransaction);
        return {};
    }

    Failure WriteRow() {
        if (!log_) return CannotWrite(path_ + ": not open");
        std::string error;
        const bool written = row_.id != 0 ? log_->Update(row_, &error) : log_->Insert(&row_, &error);
        result_["record"]["written"] = written;
        if (written) {
            result_["record"].erase("error");
            return {};
        }
        const Failure failure = CannotWrite(path_ + ": " + error);
        result_["record"]["error"] = failure.what;
        return failure;
    }

    Console& console_;
    const Options& options_;
    const std::string path_;
    std::unique_ptr<CalibrationLog> log_;
    CalibrationRow row_;
    Json result_;
};

// Ends a command that keeps a row: the failure (if any) is the row's outcome; the row is written
// whatever happened, if the record could be opened; the first failure decides the exit status,
// and a request to end that came during the store, after the row is complete.
int FinishWithRecord(Run& run, Failure failure, const std::function<void(std::ostream&)>& human) {
    if (failure) {
        run.row().outcome = failure.outcome;
        run.row().detail = run.row().detail.empty() ? failure.what : failure.what + "; " + run.row().detail;
        run.Error(failure.what);
    }
    Failure recorded;
    if (run.HasRecord()) {
        recorded = run.CompleteRow();
        if (recorded) run.Error(recorded.what);
    }
    Failure ending = failure ? failure : recorded;
    if (!ending) {
        if (const int signal = platform::InterruptionHold::Pending()) {
            ending = Interrupted(signal, "during the store: the store was completed and recorded");
            run.Error(ending.what);
        }
    }
    return run.Finish(ending, human);
}

// A command that keeps a row and cannot open its record: nothing was sent to the device.
int RecordUnavailable(Run& run, const Failure& failure) {
    run.Error(failure.what + " (nothing was sent to the device)");
    return run.Finish(failure, {});
}

// Records until the measurement is complete; a failure when the recording stands still.
Failure RecordUntilComplete(Run& run, calibration::OffsetMeasurement& measurement) {
    const TWaveData* recording = measurement.Recording();
    std::uint32_t position = recording->GetPosition();
    std::uint32_t lastChange = platform::GetTickCount();
    while (!measurement.IsComplete()) {
        if (const int signal = platform::InterruptionHold::Pending()) {
            measurement.Abort();
            if (run.console().progress) run.console().err << "\n";
            return Interrupted(signal, "during the recording: nothing stored");
        }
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
    if (failure) run.result()["device"] = nullptr;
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
    return run.Finish(failure, [&](std::ostream& out) { PrintDeviceList(out, result); });
}

// What a store says about an offset the memory keeps otherwise than asked: -1 is the erased mark,
// which reads as 0, so 0 is stored.
std::string ErasedMarkNote(const calibration::OffsetPair& offsets) {
    std::string note;
    const std::pair<const char*, std::int32_t> channels[] = {{"left", offsets.left}, {"right", offsets.right}};
    for (const auto& [name, value] : channels) {
        if (calibration::FitOf(value) != calibration::OffsetFit::kKeptAsZero) continue;
        note += std::string(note.empty() ? "" : "; ") + name +
                " -1 stored as 0 (the memory reads its erased mark -1 as 0)";
    }
    return note;
}

// Stores offsets the memory can keep and reads them back: the as-left values, and a failure
// unless the device holds exactly their stored form.
Failure Store(Run& run, brindle::CDaqDevice& daq, const calibration::OffsetPair& offsets,
              const std::function<void()>& betweenWords) {
    const calibration::OffsetPair intended = calibration::StoredFormOf(offsets);
    run.result()["to_store"] = PairJson(ToValues(intended));
    if (const std::string note = ErasedMarkNote(offsets); !note.empty()) {
        run.row().detail = note;
        run.result()["note"] = note;
    }
    if (const int signal = platform::InterruptionHold::Pending())
        return Interrupted(signal, "before the store: nothing written");
    if (Failure failure = run.BeginStore(intended)) return failure;
    calibration::OffsetPair asLeft;
    bool readBack = false;
    const calibration::StoreResult stored =
        calibration::StoreOffsets(daq, offsets, &asLeft, &readBack, betweenWords);
    if (readBack) run.row().asLeft = ToValues(asLeft);
    run.result()["as_left"] = PairJson(run.row().asLeft);
    if (stored == calibration::StoreResult::kNotConnected)
        return {kExitNoDevice, "store failed: the Trevalon-200 is not connected"};
    if (!readBack)
        return {kExitNotReadBack, "store failed: the stored offsets could not be read back"};
    if (stored != calibration::StoreResult::kStored)
        return {kExitNotReadBack, "store failed: the device reads back " + PairText(ToValues(asLeft)) +
                                      " for " + PairText(ToValues(intended))};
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
    if (Failure failure = RecordUntilComplete(run, measurement)) return failure;
    calibration::OffsetStatistics stats;
    measurement.Finish(&stats);
    CalibrationRow& row = run.row();
    row.inputRange = calibration::kOffsetRangeCode;
    row.rangeConfirmed = measurement.RangeConfirmed();
    row.sampleRate = static_cast<std::int32_t>(calibration::kCaptureRate);
    row.frames = stats.frames;
    row.measuredLeft = ToRecord(stats.left());
    row.measuredRight = ToRecord(stats.right());
    // Each channel against the limits: the verdict, and each value beside its limit.
    const calibration::OffsetLimits& limits = run.options().limits;
    const std::pair<const char*, ChannelRecord*> sides[] = {{"left", &*row.measuredLeft},
                                                            {"right", &*row.measuredRight}};
    Json checks = Json::object();
    std::string outside;
    for (std::size_t i = 0; i < calibration::kOffsetChannels; ++i) {
        const calibration::ChannelVerdict verdict = calibration::Judge(stats.channels[i], *row.rangeConfirmed, limits);
        sides[i].second->verdict = verdict.pass ? kVerdictPass : kVerdictFail;
        checks[sides[i].first] = ChecksJson(verdict);
        if (!verdict.pass) outside += (outside.empty() ? "" : "; ") + FailedChecks(sides[i].first, verdict);
    }
    row.limits = LimitsJson(limits).dump();
    row.checks = checks.dump();
    Json measured = Json{{"left", ChannelJson(row.measuredLeft)},
                         {"right", ChannelJson(row.measuredRight)},
                         {"frames", stats.frames},
                         {"input_range", calibration::kOffsetRangeCode},
                         {"range_confirmed", *row.rangeConfirmed},
                         {"sample_rate", calibration::kCaptureRate}};
    run.result()["measured"] = measured;
    run.result()["limits"] = LimitsJson(limits);
    run.result()["checks"] = checks;
    run.result()["verdict"] = outside.empty() ? kVerdictPass : kVerdictFail;

    // The control link must have lasted the recording: a device that went meanwhile has lost
    // its range and cannot take the offsets.
    calibration::OffsetPair still;
    if (!calibration::ReadStoredOffsets(daq, &still))
        return {kExitNoDevice, "the Trevalon-200 stopped answering during the measurement"};
    if (!outside.empty()) return {kExitOutsideLimits, "outside limits: nothing stored (" + outside + ")"};
    if (!save) {
        run.row().outcome = kOutcomeMeasured;
        return {};
    }
    const calibration::OffsetPair measuredOffsets{stats.left().offset, stats.right().offset};
    if (Failure failure = Store(run, daq, measuredOffsets, run.console().betweenWrites)) return failure;
    run.row().outcome = kOutcomeStored;
    return {};
}

int Measure(Console& console, const Options& options) {
    Run run(console, options, "measure");
    run.result()["save"] = options.save;
    if (const Failure failure = run.OpenRecord()) return RecordUnavailable(run, failure);
    const platform::InterruptionHold hold;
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
    if (const Failure failure = run.OpenRecord()) return RecordUnavailable(run, failure);
    const platform::InterruptionHold hold;
    brindle::CDaqDevice daq;
    Failure failure = run.Connect(daq);
    if (!failure) failure = ReadAsFound(run, daq);
    if (!failure) failure = Store(run, daq, offsets, console.betweenWrites);
    if (!failure) run.row().outcome = kOutcomeStored;
    return FinishWithRecord(run, failure, [&](std::ostream& out) {
        PrintCalibration(out, run.row(), run.result());
    });
}

int History(Console& console, const Options& options) {
    const std::string path = options.db.empty() ? console.defaultRecordPath : options.db;
    std::vector<CalibrationRow> rows;
    std::string error;
    // No file yet: nothing was recorded. A file that is there but cannot be read says why.
    std::error_code missing;
    if (!path.empty() && std::filesystem::exists(std::filesystem::u8path(path), missing)) {
        std::unique_ptr<CalibrationLog> log = CalibrationLog::OpenForReading(path, &error);
        if (!log || !log->Rows({options.since, options.serial}, &rows, &error)) {
            const std::string what = "the record could not be read: " + path + ": " + error;
            PrintError(console.err, what);
            if (options.json)
                console.out << Json{{"command", "history"}, {"exit_code", kExitRecordFailed},
                                    {"error", what}}.dump() << "\n";
            return kExitRecordFailed;
        }
    }
    const HistoryFormat format =
        options.json ? HistoryFormat::kJson : options.csv ? HistoryFormat::kCsv : HistoryFormat::kText;
    PrintHistory(console.out, format, path, rows, options.since, options.serial);
    return kExitSuccess;
}

}  // namespace

const char* SoftwareVersion() { return TREVALON_CAL_VERSION TREVALON_CAL_REVISION; }

int RunCommand(const std::vector<std::string>& arguments, Console& console) {
    Options options;
    if (const std::optional<int> answered = ParseArguments(arguments, console, &options)) return *answered;
    switch (options.command) {
    case CommandName::kList:
        return List(console, options);
    case CommandName::kMeasure:
        return Measure(console, options);
    case CommandName::kRead:
        return Read(console, options);
    case CommandName::kSave:
        return Save(console, options, options.offsets);
    case CommandName::kHistory:
        break;
    }
    return History(console, options);
}

}  // namespace cal
