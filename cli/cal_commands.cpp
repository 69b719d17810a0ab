#include "cli/cal_commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "calibration/offset_measurement.h"
#include "calibration/stored_offsets.h"
#include "cli/calibration_log.h"
#include "cli/exit_codes.h"
#include "cli/limits_file.h"
#include "calibration/offset_limits.h"
#include "device/daq_device.h"
#include "device/offset_record.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/system_info.h"
#include "platform/utf16.h"
#include "product/product.h"

namespace cal {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kProgram = "trevalon-cal";
constexpr const char* kUsage =
    "usage: trevalon-cal [--json] [--db FILE] (list | measure [--save] [--limits FILE]"
    " [--max-offset N] [--max-std-dev X] | read | save LEFT RIGHT |"
    " history [--csv] [--since DATE])";
// How often the recording is looked at, and how long it may stand still before it counts as
// failed (the driver delivers a block every few milliseconds while it streams).
constexpr std::uint32_t kPollMs = 100;
constexpr std::uint32_t kStallLimitMs = 2000;
constexpr int kProgressWidth = 40;
constexpr const char* kOperatorVariable = "TREVALON_OPERATOR";
constexpr const char* kFirmwareRunning = "running";
constexpr const char* kFirmwareNotRunning = "not running";
// How long a freshly opened connection may take to answer.

struct Options {
    bool json = false;
    std::string db;
    bool save = false;
    bool csv = false;
    std::string since;
    std::string left;
    std::string right;
    std::string operatorName;
    std::string station;
    std::string serial;
    std::string limitsFile;
    std::string maxOffset;
    std::string maxStdDev;
    calibration::OffsetLimits limits;
};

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
                {"full_scale", channel->fullScale},
                {"verdict", channel->verdict.empty() ? Json(nullptr) : Json(channel->verdict)}};
}

Json LimitsJson(const calibration::OffsetLimits& limits) {
    return Json{{"max_offset", limits.maxOffset},
                {"max_std_dev", limits.maxStandardDeviation},
                {"full_scale", "no sample at full scale"},
                {"range", "confirmed by the device"}};
}

Json ChecksJson(const calibration::ChannelVerdict& verdict) {
    Json checks = Json::object();
    for (const calibration::LimitCheck& check : verdict.checks)
        checks[check.name] = Json{{"value", check.value}, {"limit", check.limit}, {"pass", check.pass}};
    return checks;
}

// What failed on one channel, for the error line: "left std_dev 2893.10 > 500".
std::string FailedChecks(const char* side, const calibration::ChannelVerdict& verdict) {
    std::string text;
    for (const calibration::LimitCheck& check : verdict.checks) {
        if (check.pass) continue;
        std::string what;
        if (check.name == "full_scale") what = "reached full scale";
        else if (check.name == "range") what = "input range not confirmed by the device";
        else {
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, " %.2f > %g", check.value, check.limit);
            what = check.name + numbers;
        }
        text += (text.empty() ? std::string(side) + " " : std::string(", ")) + what;
    }
    return text;
}

// A row left "in progress" belongs to a program that ended before completing it.
std::string ShownOutcome(const CalibrationRow& row) {
    return row.outcome == kOutcomeInProgress ? kOutcomeInterrupted : row.outcome;
}

Json RowJson(const CalibrationRow& row) {
    auto optional = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
    auto parsed = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json::parse(text, nullptr, false); };
    return Json{{"id", row.id},
                {"time", row.time},
                {"start_time", row.startTime},
                {"end_time", row.endTime},
                {"station", row.station},
                {"operator", row.operatorName},
                {"software_version", row.softwareVersion},
                {"command", row.command},
                {"product_name", row.productName},
                {"serial_number", row.serialNumber},
                {"device_identity", row.deviceIdentity},
                {"firmware", row.firmware},
                {"input_range", optional(row.inputRange)},
                {"range_confirmed", optional(row.rangeConfirmed)},
                {"sample_rate", optional(row.sampleRate)},
                {"frames", optional(row.frames)},
                {"limits", parsed(row.limits)},
                {"checks", parsed(row.checks)},
                {"as_found", PairJson(row.asFound)},
                {"measured", row.measuredLeft || row.measuredRight
                                 ? Json{{"left", ChannelJson(row.measuredLeft)},
                                        {"right", ChannelJson(row.measuredRight)}}
                                 : Json(nullptr)},
                {"intended", PairJson(row.intended)},
                {"as_left", PairJson(row.asLeft)},
                {"outcome", ShownOutcome(row)},
                {"detail", row.detail}};
}

ChannelRecord ToRecord(const calibration::ChannelStatistics& stats) {
    return {stats.offset, stats.standardDeviation, stats.minimum, stats.maximum, stats.reachedFullScale, {}};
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
    Failure Record() {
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

    void Error(const std::string& what) { console_.err << kProgram << ": " << what << "\n"; }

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
        recorded = run.Record();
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
    return run.Finish(failure, [&](std::ostream& out) {
        if (result["device"].is_null()) {
            out << "Device:        none\n";
        } else {
            const std::string serial = result["device"]["serial_number"].get<std::string>();
            out << "Device:        " << result["device"]["product_name"].get<std::string>() << "\n"
                << "Serial number: " << (serial.empty() ? "none" : serial) << "\n"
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
    if (!row.productName.empty())
        out << "Device:     " << row.productName << " (serial " << (row.serialNumber.empty() ? "none" : row.serialNumber)
            << ")\n";
    if (row.asFound) out << "As found:   " << PairText(row.asFound) << "\n";
    if (row.measuredLeft && row.measuredRight) {
        out << "Measured over " << result["measured"]["frames"].get<std::uint32_t>()
            << " frames (0.5 s to 3.5 s):\n";
        const std::pair<const char*, const ChannelRecord*> channels[] = {
            {"left ", &*row.measuredLeft}, {"right", &*row.measuredRight}};
        for (const auto& [name, channel] : channels) {
            out << "  " << name << "  offset " << channel->offset << "  std dev "
                << Fixed(channel->standardDeviation, 2) << "  min " << channel->minimum << "  max "
                << channel->maximum << (channel->fullScale ? "  FULL SCALE" : "")
                << (channel->verdict.empty() ? "" : "  " + channel->verdict) << "\n";
        }
    }
    if (row.asLeft) out << "As left:    " << PairText(row.asLeft) << "\n";
    const Json& record = result["record"];
    if (record.is_object() && record["written"].get<bool>())
        out << "Recorded in " << record["file"].get<std::string>() << "\n";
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

// The first offset the memory cannot keep, as the line that refuses it; "" when both fit.
std::string BeyondLimit(const calibration::OffsetPair& offsets) {
    const std::pair<const char*, std::int32_t> channels[] = {{"LEFT", offsets.left}, {"RIGHT", offsets.right}};
    for (const auto& [name, value] : channels) {
        if (calibration::FitOf(value) == calibration::OffsetFit::kBeyondLimit)
            return std::string(name) + " " + std::to_string(value) +
                   " cannot be stored: the device keeps offsets of magnitude at most " +
                   std::to_string(brindle::offset_record::kMagnitudeLimit);
    }
    return {};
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
    if (Failure failure = Record(run, measurement)) return failure;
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

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsv(std::ostream& out, const std::vector<CalibrationRow>& rows) {
    out << "id,time,station,software_version,command,product_name,device_identity,serial_number,"
           "operator,firmware,input_range,range_confirmed,sample_rate,frames,start_time,end_time,"
           "verdict_left,verdict_right,intended_left,intended_right,"
           "as_found_left,as_found_right,measured_left,measured_right,std_dev_left,std_dev_right,"
           "min_left,min_right,max_left,max_right,full_scale_left,full_scale_right,"
           "as_left_left,as_left_right,outcome,detail\n";
    for (const CalibrationRow& row : rows) {
        out << row.id << ',' << CsvField(row.time) << ',' << CsvField(row.station) << ','
            << CsvField(row.softwareVersion) << ',' << CsvField(row.command) << ','
            << CsvField(row.productName) << ',' << CsvField(row.deviceIdentity) << ','
            << CsvField(row.serialNumber) << ',' << CsvField(row.operatorName) << ','
            << CsvField(row.firmware) << ',';
        auto optional = [&](const auto& value) { out << (value ? std::to_string(*value) : "") << ','; };
        optional(row.inputRange);
        optional(row.rangeConfirmed ? std::optional<int>(*row.rangeConfirmed ? 1 : 0) : std::nullopt);
        optional(row.sampleRate);
        optional(row.frames);
        out << CsvField(row.startTime) << ',' << CsvField(row.endTime) << ','
            << CsvField(row.measuredLeft ? row.measuredLeft->verdict : "") << ','
            << CsvField(row.measuredRight ? row.measuredRight->verdict : "") << ',';
        auto pair = [&](const std::optional<OffsetValues>& values) {
            out << (values ? std::to_string(values->left) : "") << ','
                << (values ? std::to_string(values->right) : "") << ',';
        };
        pair(row.intended);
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
        out << CsvField(ShownOutcome(row)) << ',' << CsvField(row.detail) << "\n";
    }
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
            console.out << row.time << "  " << row.command << "  " << ShownOutcome(row) << "  as found "
                        << PairText(row.asFound) << "  measured "
                        << (row.measuredLeft && row.measuredRight
                                ? PairText(OffsetValues{row.measuredLeft->offset, row.measuredRight->offset})
                                : std::string("-"))
                        << "  as left " << PairText(row.asLeft) << "  serial "
                        << (row.serialNumber.empty() ? "-" : row.serialNumber) << "  (" << row.station
                        << (row.operatorName.empty() ? "" : ", " + row.operatorName) << ")\n";
        }
        if (rows.empty() && (!options.since.empty() || !options.serial.empty()))
            console.out << "No calibrations match" << (options.since.empty() ? "" : " --since " + options.since)
                        << (options.serial.empty() ? "" : " --serial " + options.serial) << " in " << path << "\n";
        else if (rows.empty())
            console.out << "No calibrations recorded in " << path << "\n";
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

// A usage error says so on the error stream, and with --json anywhere on the line also as the
// one JSON object every failure prints.
int UsageError(Console& console, const std::vector<std::string>& arguments, const std::string& what) {
    console.err << kProgram << ": " << what << "\n" << kUsage << "\n";
    if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end())
        console.out << Json{{"exit_code", kExitUsage}, {"error", what}, {"usage", kUsage}}.dump() << "\n";
    return kExitUsage;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date and time that exist: month 1 to 12, a day the month has, hour below 24, minute and
// second below 60 (the text matched IsTimePrefix).
bool IsRealTime(const std::string& text) {
    auto number = [&](std::size_t at, std::size_t digits) {
        return digits == 0 || at + digits > text.size() ? -1 : std::stoi(text.substr(at, digits));
    };
    constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return false;
    if (text.size() >= 16 && (number(11, 2) > 23 || number(14, 2) > 59)) return false;
    if (text.size() >= 19 && text[16] == ':' && number(17, 2) > 59) return false;
    return true;
}

}  // namespace

const char* SoftwareVersion() { return TREVALON_CAL_VERSION TREVALON_CAL_REVISION; }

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
    app.add_option("--operator", options.operatorName, "who calibrates (default: $TREVALON_OPERATOR)");
    app.add_option("--station", options.station, "where (default: the host name)");
    app.require_subcommand(1, 1);
    app.fallthrough();

    app.add_subcommand("list", "the device's interface, product name, firmware state, sound device");
    CLI::App* measure = app.add_subcommand("measure", "record 4 s and compute each input's offset");
    measure->add_flag("--save", options.save, "store the measured offsets in the device (only when both inputs pass)");
    measure->add_option("--limits", options.limitsFile, "the limits, from a JSON or TOML file (max_offset, max_std_dev)");
    measure->add_option("--max-offset", options.maxOffset, "largest offset magnitude that passes (default 83886)");
    measure->add_option("--max-std-dev", options.maxStdDev, "largest standard deviation that passes, in counts (default 500)");
    app.add_subcommand("read", "the offsets stored in the device");
    CLI::App* save = app.add_subcommand("save", "store two offsets in the device");
    save->add_option("LEFT", options.left, "left offset (signed 32-bit)")->required();
    save->add_option("RIGHT", options.right, "right offset (signed 32-bit)")->required();
    CLI::App* history = app.add_subcommand("history", "the recorded calibrations");
    history->add_flag("--csv", options.csv, "comma-separated values");
    history->add_option("--serial", options.serial, "only the rows of the unit with this serial number");
    history->add_option("--since", options.since, "only rows at or after DATE (YYYY-MM-DD[THH:MM[:SS]][Z])");

    // A word where the command belongs that names none: say so rather than "a command is required".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--db" || word == "--operator" || word == "--station") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        const auto named = app.get_subcommands([&](const CLI::App* command) { return command->get_name() == word; });
        if (named.empty())
            return UsageError(console, arguments, "unknown command \"" + word + "\"");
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
        return UsageError(console, arguments, e.what());
    }

    if (app.got_subcommand("list")) return List(console, options);
    if (app.got_subcommand("measure")) {
        std::string error;
        if (!options.limitsFile.empty() && !ReadLimitsFile(options.limitsFile, &options.limits, &error))
            return UsageError(console, arguments, error);
        if (!options.maxOffset.empty() && !SetLimit("max_offset", options.maxOffset, &options.limits, &error))
            return UsageError(console, arguments, "--max-offset: " + error);
        if (!options.maxStdDev.empty() && !SetLimit("max_std_dev", options.maxStdDev, &options.limits, &error))
            return UsageError(console, arguments, "--max-std-dev: " + error);
        return Measure(console, options);
    }
    if (app.got_subcommand("read")) return Read(console, options);
    if (app.got_subcommand("save")) {
        calibration::OffsetPair offsets;
        if (!ParseOffset(options.left, &offsets.left))
            return UsageError(console, arguments, "LEFT is not a signed 32-bit integer: \"" + options.left + "\"");
        if (!ParseOffset(options.right, &offsets.right))
            return UsageError(console, arguments, "RIGHT is not a signed 32-bit integer: \"" + options.right + "\"");
        if (const std::string beyond = BeyondLimit(offsets); !beyond.empty()) return UsageError(console, arguments, beyond);
        return Save(console, options, offsets);
    }
    if (options.csv && options.json)
        return UsageError(console, arguments, "--csv and --json exclude each other");
    if (!options.since.empty() && (!IsTimePrefix(options.since) || !IsRealTime(options.since)))
        return UsageError(console, arguments, "DATE is not YYYY-MM-DD[THH:MM[:SS]][Z]: \"" + options.since + "\"");
    return History(console, options);
}

}  // namespace cal
