// trevalon-cal's commands: each reads its options, opens the record before anything reaches the
// device, runs the calibration procedure (calibration/calibration_procedure.h) and renders its one
// result (cli/output.h). The command line is read in cli/arguments.
#include "cli/cal_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibration_procedure.h"
#include "calibration/offset_measurement.h"
#include "calibration/stored_offsets.h"
#include "cli/arguments.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/station_commands.h"
#include "cli/server_commands.h"
#include "device/daq_device.h"
#include "platform/environment.h"
#include "platform/hid.h"
#include "platform/interruption.h"
#include "platform/system_info.h"
#include "platform/text_safety.h"
#include "platform/utf16.h"
#include "record/kept_recording.h"
#include "record/sqlite/sqlite_record.h"
#include "certificate/certificate_content.h"
#include "certificate/html_certificate.h"
#include "certificate/pdf_certificate.h"

namespace cal {
namespace {

using calibration::CalibrationResult;
using calibration::Problem;
using calibration::ProcedureEnd;

constexpr const char* kOperatorVariable = "TREVALON_OPERATOR";
// Names a peer gives (a station's host name, the unit's own texts) are cut to this many bytes.
constexpr std::size_t kPeerNameMaxBytes = 256;

// A failure on its way out: the exit status and the one line that names it.
struct Failure {
    // The code alone decides whether this is a failure, so Failure{ExitCodeOf(end), end.what} can
    // be built from a good end too and tests false.
    int code = kExitSuccess;
    std::string what;
    explicit operator bool() const { return code != kExitSuccess; }
};

int ExitCodeOf(const ProcedureEnd& end) {
    switch (end.problem) {
    case Problem::kNone:
        return kExitSuccess;
    case Problem::kNoDevice:
    case Problem::kNoIdentity:
    case Problem::kSimulated:
        return kExitNoDevice;
    case Problem::kRecordingFailed:
        return kExitRecordingFailed;
    case Problem::kOutsideLimits:
        return kExitOutsideLimits;
    case Problem::kNotReadBack:
        return kExitNotReadBack;
    case Problem::kNotKept:
        return kExitRecordFailed;
    case Problem::kInterrupted:
        // The signal is added to the base, so SIGINT, number 2, ends with the base plus 2 and a
        // caller can tell which request ended the run.
        return kExitInterruptedBase + end.signal;
    }
    // Reached by a problem that has no case above. With no default in the switch, a compiler that
    // checks enum switches can point out a newly added problem.
    return kExitUnexpected;
}

Failure CannotWrite(const std::string& why) { return {kExitRecordFailed, "the record could not be written: " + why}; }

// The record as the procedure's journal: each keep durable before the procedure goes on, and the
// last thing the record said kept for the command's exit status.
class RecordJournal final : public calibration::Journal {
public:
    explicit RecordJournal(record::CalibrationRecord& record) : record_(record) {}
    bool Keep(CalibrationResult& result) override {
        last_ = record_.Keep(&result);
        // worst_ is set once and then stays: after kept, deferred, kept it still says deferred, so
        // a later success cannot hide the earlier trouble from the exit status.
        if (last_.status != record::KeepStatus::kKept && worst_.status == record::KeepStatus::kKept) worst_ = last_;
        return last_.kept();
    }
    std::optional<CalibrationResult> LastOfUnit(const std::string& unit) override {
        std::optional<CalibrationResult> last;
        record_.LastOfUnit(unit, &last);
        return last;
    }
    const record::KeepResult& Last() const { return last_; }
    // The first keep of this command that did not go in as asked (kKept when every one did).
    const record::KeepResult& Worst() const { return worst_; }

private:
    record::CalibrationRecord& record_;
    record::KeepResult last_{record::KeepStatus::kKept, {}};
    record::KeepResult worst_{record::KeepStatus::kKept, {}};
};

// One run of a command that talks to the device: its result, its record and its way out.
class Run {
public:
    // The result starts here, before a device or the record is touched, so a run refused early
    // still has an id, a command and a start time to print. console and options are held by
    // reference and must outlive the run.
    Run(Console& console, const Options& options, const char* command)
        : console_(console), options_(options), path_(options.db.empty() ? console.defaultRecordPath : options.db) {
        result_.calibrationId = calibration::NewCalibrationId();
        result_.command = command;
        result_.startTime = platform::UtcTimestampMs();
        result_.station = options.station.empty() ? platform::CutToLength(platform::HostName(), kPeerNameMaxBytes)
                                                  : options.station;
        result_.operatorName = options.operatorName;
        if (result_.operatorName.empty())
            result_.operatorName = platform::GetEnvironmentVariable(kOperatorVariable).value_or("");
        result_.softwareVersion = SoftwareVersion();
    }

    Console& console() { return console_; }
    const Options& options() const { return options_; }
    CalibrationResult& result() { return result_; }
    Json& extra() { return extra_; }

    // What came from outside and names this run must be UTF-8 before anything is sent.
    Failure CheckTexts() const {
        // ParseArguments has refused arguments that are not UTF-8, so a bad name here can have
        // come from the environment alone, and the message names the variable.
        if (!platform::IsValidUtf8(result_.operatorName))
            return {kExitUsage, std::string(kOperatorVariable) + " is not valid UTF-8"};
        if (!platform::IsValidUtf8(path_)) return {kExitUsage, "the record's file name is not valid UTF-8"};
        return {};
    }

    // Opens the record and makes sure a row can be written (its folder, the file, its schema, its
    // lock), before anything is sent to the device.
    Failure OpenRecord() {
        if (path_.empty()) return CannotWrite("no folder for it (set --db)");
        // Folders are made for the default path alone; a misspelt --db creates none here.
        if (options_.db.empty()) {
            // Both separators count, for paths written the Windows way.
            // /a/trevalon/calibrations.sqlite gives the folder /a/trevalon, and a bare file name
            // gives npos and nothing to create.
            const std::size_t slash = path_.find_last_of("/\\");
            if (slash != std::string::npos && !platform::CreateFolders(path_.substr(0, slash)))
                return CannotWrite(path_ + ": cannot create its folder");
        }
        std::string error;
        record_ = record::SqliteRecord::Open(path_, &error, console_.recordBusyTimeoutMs);
        if (!record_) return CannotWrite(path_ + ": " + error);
        record_->SetInsideTransactionHook(console_.insideRecordTransaction);
        journal_ = std::make_unique<RecordJournal>(*record_);
        return {};
    }
    // Null until OpenRecord has succeeded, so call this after it returned no failure.
    RecordJournal& journal() { return *journal_; }
    // The command's hold on requests to end, which a store makes firm.
    void HoldInterruptions(const platform::InterruptionHold& hold) { interruptions_ = &hold; }
    bool HasRecord() const { return record_ != nullptr; }

    // Call this after HoldInterruptions: without a hold the store callback is left out, which
    // suits list and read, as they store nothing. Some callbacks capture this run or the console's
    // error stream, so the procedure that gets them must not outlive the run; the commands see to
    // that by declaring the run first.
    calibration::ProcedureSettings Settings() {
        calibration::ProcedureSettings settings;
        settings.limits = options_.limits;
        settings.unitId = options_.unitId;
        settings.serialNumber = options_.serial;
        settings.allowSimulated = options_.allowSimulated;
        settings.betweenWords = console_.betweenWrites;
        settings.tell = [&err = console_.err](const std::string& line) { PrintError(err, line); };
        // From the first word until the row is complete every request to end is held; the second
        // and later say what the program is doing and how long it takes at most.
        if (interruptions_ != nullptr) {
            settings.storeBegins = [this] {
                // Adding 999 before the division rounds up to whole seconds: 4200 ms is announced
                // as 5 s, 4000 ms as 4 s.
                const std::string line = std::string(kProgram) + ": finishing the store, about " +
                                         std::to_string((calibration::kStoreDurationBoundMs + 999) / 1000) + " s";
                firmHold_.emplace(*interruptions_, line.c_str());
            };
        }
        settings.traceability = Traceability();
        if (!options_.keepRecording.empty()) {
            // Copied into the callback by value. The id is the link back to the file: Verify
            // accepts no other name than the one KeptRecordingName derives from it.
            const std::string folder = options_.keepRecording;
            const std::string id = result_.calibrationId;
            settings.keepRecording = [folder, id](const TWaveData& recording, calibration::KeptRecording* kept,
                                                  std::string* error) {
                return record::KeepRecording(recording, folder, id, kept, error);
            };
        }
        if (console_.progress) {
            std::ostream& err = console_.err;
            settings.progress = [&err](double seconds) { DrawProgress(err, seconds); };
        }
        return settings;
    }

    // The traceable evaluation every measurement gets: the procedure's rule and k (simple and 2
    // without one), the reference and its own termination, the conditions.
    calibration::TraceabilitySettings Traceability() const {
        const Procedure& procedure = options_.procedure;
        calibration::TraceabilitySettings settings;
        settings.procedure = procedure.name;
        settings.procedureVersion = procedure.version;
        settings.rule = procedure.rule;
        settings.conditions = procedure.conditions;
        // The first ten characters of the UTC timestamp are the date in the YYYY-MM-DD form, so a
        // reference falls due by the UTC day, whatever the station's time zone.
        const calibration::ReferenceCheck check =
            calibration::CheckReference(procedure.references, options_.reference, platform::UtcTimestampMs().substr(0, 10));
        if (check.reference) settings.reference = *check.reference;
        settings.uncertainty = procedure.Uncertainty(check.reference);
        return settings;
    }

    // A store against a reference past its due date is refused before anything is sent; a
    // measurement only notes it.
    Failure CheckReference() {
        if (options_.reference.empty()) return {};
        std::string refusal;
        if (ReferenceAllowsStore(options_.procedure, options_.reference, platform::UtcTimestampMs().substr(0, 10), &refusal))
            return {};
        // save is set by measure --save alone. Without it the refusal becomes a note in the
        // result's detail, set before whatever is there: "past due; earlier note".
        if (options_.save) return {kExitOutsideLimits, refusal + ": nothing stored"};
        result_.detail = result_.detail.empty() ? refusal : refusal + "; " + result_.detail;
        return {};
    }

    // Ends a command that keeps a row: the row completed whatever happened (if the record could be
    // opened), the first failure decides the exit status, and a request to end that came during
    // the store is taken after the row is complete.
    int Complete(const ProcedureEnd& end, bool store) {
        // Moves off the line the progress was drawn on, so the messages below start on a line of
        // their own.
        if (console_.progress && result_.measurement) console_.err << "\n";
        // Outcome and end time are set before the last keep, as what is written there is the
        // finished row.
        calibration::SetOutcome(end, store, &result_);
        result_.endTime = platform::UtcTimestampMs();
        Failure failure{ExitCodeOf(end), end.what};
        if (failure) PrintError(console_.err, failure.what);
        Failure recorded;
        if (record_) {
            // The answer is not needed here: RecordFailure looks at the first keep that went wrong
            // in the whole run, this last one included.
            journal_->Keep(result_);
            recorded = RecordFailure();
            if (recorded) PrintError(console_.err, recorded.what);
        }
        // Let go after the row is complete and before the forward, so the firm hold covers the
        // store and its row but not the wait for a server.
        firmHold_.reset();
        // The shared record gets what it lacks; its answer never changes this command's exit status.
        if (record_) ForwardAfterCommand(console_, options_, *record_, &extra_);
        // Both failures were printed above but one status can be given: a measurement outside its
        // limits whose row also came late ends with the status for the limits.
        Failure ending = failure ? failure : recorded;
        if (!ending) {
            // Asked when nothing else failed, so a held signal does not replace the status of a
            // real failure.
            if (const int signal = platform::InterruptionHold::Pending()) {
                ending = {kExitInterruptedBase + signal, "interrupted (signal " + std::to_string(signal) +
                                                             ") during the store: the store was completed and recorded"};
                PrintError(console_.err, ending.what);
            }
        }
        return Finish(ending, true);
    }

    // A command that keeps a row and cannot open its record: nothing was sent to the device.
    int RecordUnavailable(const Failure& failure) {
        PrintError(console_.err, failure.what + " (nothing was sent to the device)");
        return Finish(failure, true);
    }

    // Prints the result and gives the exit status; an output that cannot be written is a failure
    // of its own.
    int Finish(const Failure& failure, bool calibration) {
        // With calibration set the result itself is printed, with the place it was recorded; list
        // and read pass false and print the extra fields or what SetHumanOutput was given, which
        // must be set before this call.
        if (options_.json) {
            Json json = calibration ? record::ResultJson(result_) : Json{{"schema_version", record::kJsonSchemaVersion},
                                                                         {"command", result_.command}};
            // Extra fields replace the result's own of the same name. The record, the exit status
            // and the error are written after them and so cannot be replaced by an extra.
            for (const auto& [key, value] : extra_.items()) json[key] = value;
            if (calibration) json["record"] = RecordJson();
            json["exit_code"] = failure.code;
            if (failure) json["error"] = failure.what;
            console_.out << Dump(json) << "\n";
        } else if (calibration) {
            PrintCalibration(console_.out, result_, RecordedIn());
        } else if (human_) {
            human_(console_.out);
        }
        // The stream buffers, so a full disk or a closed pipe may show itself at the flush;
        // testing before it would miss that. A failure from before keeps its own status, as it
        // says more than the lost output.
        console_.out.flush();
        if (!console_.out) {
            PrintError(console_.err, "the output could not be written");
            return failure ? failure.code : kExitOutputFailed;
        }
        return failure.code;
    }
    void SetHumanOutput(std::function<void(std::ostream&)> human) { human_ = std::move(human); }

private:
    // What the record said of this command's keeps, as the exit status sees it.
    Failure RecordFailure() const {
        // Follows the first troubled keep. A late row has a status of its own, apart from a row
        // that could not be written, so a caller can tell the two apart.
        const record::KeepResult& worst = journal_->Worst();
        switch (worst.status) {
        case record::KeepStatus::kKept:
            return {};
        case record::KeepStatus::kDeferred:
            return {kExitRecordLate, "the record is late: " + worst.error};
        case record::KeepStatus::kMoved:
            return {kExitRecordFailed, worst.error};
        case record::KeepStatus::kBusy:
        case record::KeepStatus::kFailed:
            break;
        }
        return CannotWrite(path_ + ": " + worst.error);
    }
    std::string RecordedIn() const {
        // Empty text stands for not recorded: no record was opened, no row id was given, or a keep
        // did not go in as asked. RecordJson turns the same answer into "written": false.
        if (!journal_ || result_.rowId == 0 || journal_->Worst().status != record::KeepStatus::kKept) return {};
        return path_;
    }
    Json RecordJson() const {
        Json json{{"file", path_}, {"written", !RecordedIn().empty()}};
        if (journal_ && !journal_->Worst().kept()) json["error"] = journal_->Worst().error;
        if (!record_) json["error"] = "not open";
        return json;
    }

    Console& console_;
    const Options& options_;
    const std::string path_;
    // Declared before the journal, which holds a reference to it: members are destroyed in reverse
    // order, so the journal goes first.
    std::unique_ptr<record::SqliteRecord> record_;
    std::unique_ptr<RecordJournal> journal_;
    CalibrationResult result_;
    Json extra_ = Json::object();
    std::function<void(std::ostream&)> human_;
    // Points at a local of Measure or Save that is declared after the run and so is destroyed
    // before it; Complete has released firmHold_ by then, and nothing may use this pointer later.
    const platform::InterruptionHold* interruptions_ = nullptr;
    std::optional<platform::FirmInterruptionHold> firmHold_;
};

// A unit chosen by --serial that another program holds is refused, naming the holder where the
// system tells; the connection is never taken from it (nothing has been sent to it).
ProcedureEnd UnitInUse(const std::string& serial) {
    // An empty end tells the caller to go on. With no serial the procedure picks the unit itself,
    // so there is none to ask about.
    if (serial.empty()) return {};
    for (const brindle::AttachedUnit& unit : brindle::ListAttachedUnits()) {
        if (unit.serialNumber != serial) continue;
        std::string holder;
        // A unit is refused when the system reports it as held. With another answer the procedure
        // goes on and tries the unit itself, as it does for a serial that no attached unit has.
        if (platform::HidInterfaceUse(unit.path, &holder) != platform::InterfaceUse::kHeld) return {};
        return {Problem::kNoDevice,
                "unit " + serial + " is in use by another program" + (holder.empty() ? "" : ": " + holder), 0};
    }
    return {};
}

// A journal for commands that keep no row.
class NoJournal final : public calibration::Journal {
public:
    // Says that the row was kept, so a procedure that waits for its journal goes on; list and read
    // have no row to keep.
    bool Keep(CalibrationResult&) override { return true; }
    std::optional<CalibrationResult> LastOfUnit(const std::string&) override { return std::nullopt; }
};

int List(Console& console, const Options& options) {
    Run run(console, options, "list");
    brindle::CDaqDevice daq;
    NoJournal none;
    calibration::CalibrationProcedure procedure(daq, none, run.Settings(), run.result());
    // Gathered apart from the identification below, so the attached units are shown even when the
    // chosen one is held or does not identify itself.
    Json units = Json::array();
    for (const brindle::AttachedUnit& unit : brindle::ListAttachedUnits())
        units.push_back(Json{{"serial_number", unit.serialNumber},
                             {"usb_port", unit.usbPort},
                             {"interface", platform::Utf16ToUtf8(unit.path)}});
    ProcedureEnd identified = UnitInUse(options.serial);
    if (!identified) identified = procedure.Identify();
    Failure failure{ExitCodeOf(identified), identified.what};
    run.extra()["device"] = failure ? Json(nullptr) : record::UnitJson(run.result().unit);
    run.extra()["operator"] = run.result().operatorName;
    run.extra()["station"] = run.result().station;
    run.extra()["units"] = units;
    const std::int32_t input = procedure.SoundDevice();
    // A negative index means no sound device was found. The key is then null rather than missing,
    // and a failure to identify the unit keeps precedence over this one.
    if (input >= 0) {
        run.extra()["sound_device"] = Json{{"name", calibration::SoundDeviceName(input)},
                                           {"driver", calibration::SoundDriverName(input)},
                                           {"index", input}};
    } else {
        run.extra()["sound_device"] = nullptr;
        if (!failure) failure = {kExitNoDevice, procedure.SoundDeviceMissing()};
    }
    if (failure) PrintError(console.err, failure.what);
    // Copied once the fields are complete: the readable list is drawn from the same data as the
    // JSON.
    const Json shown = run.extra();
    run.SetHumanOutput([shown](std::ostream& out) { PrintDeviceList(out, shown); });
    return run.Finish(failure, false);
}

int Measure(Console& console, const Options& options) {
    Run run(console, options, "measure");
    run.extra()["save"] = options.save;
    if (const Failure invalid = run.CheckTexts()) {
        PrintError(console.err, invalid.what);
        return run.Finish(invalid, true);
    }
    // Both refusals stand before OpenRecord, so a run refused here writes no row, touches no
    // device and ends through Finish instead of Complete.
    if (const Failure refused = run.CheckReference()) {
        PrintError(console.err, refused.what);
        return run.Finish(refused, true);
    }
    if (const Failure failure = run.OpenRecord()) return run.RecordUnavailable(failure);
    const platform::InterruptionHold hold;
    // Has to stand before Settings, which adds the store callback when a hold is known.
    run.HoldInterruptions(hold);
    brindle::CDaqDevice daq;
    // The procedure works on the run's own result, so what it has filled in by the time it stops
    // is what Complete keeps and prints.
    calibration::CalibrationProcedure procedure(daq, run.journal(), run.Settings(), run.result());
    ProcedureEnd end = UnitInUse(options.serial);
    if (!end) end = procedure.Measure(options.save);
    if (run.result().measurement) run.extra()["verdict"] = run.result().measurement->Passed() ? "PASS" : "FAIL";
    return run.Complete(end, options.save);
}

int Read(Console& console, const Options& options) {
    Run run(console, options, "read");
    brindle::CDaqDevice daq;
    NoJournal none;
    calibration::CalibrationProcedure procedure(daq, none, run.Settings(), run.result());
    ProcedureEnd identified = UnitInUse(options.serial);
    if (!identified) identified = procedure.Identify();
    Failure failure{ExitCodeOf(identified), identified.what};
    calibration::OffsetPair stored;
    // Asked after the unit was identified, and skipped when that failed, so the first reason is
    // the one reported.
    if (!failure && !calibration::ReadStoredOffsets(daq, &stored))
        failure = {kExitNoDevice, "the Trevalon-200 did not answer the read of its stored offsets"};
    // After a failure the JSON has no device and no offsets, rather than default numbers that
    // could pass for stored ones.
    if (!failure) {
        run.extra()["device"] = record::UnitJson(run.result().unit);
        run.extra()["offsets"] = record::OffsetPairJson(stored);
    }
    if (failure) PrintError(console.err, failure.what);
    run.SetHumanOutput([stored](std::ostream& out) { out << "left " << stored.left << "\nright " << stored.right << "\n"; });
    return run.Finish(failure, false);
}

int Save(Console& console, const Options& options, const calibration::OffsetPair& offsets) {
    Run run(console, options, "save");
    // Set before the checks, so a refused run still shows what was asked for.
    run.extra()["requested"] = record::OffsetPairJson(offsets);
    if (const Failure invalid = run.CheckTexts()) {
        PrintError(console.err, invalid.what);
        return run.Finish(invalid, true);
    }
    if (const Failure failure = run.OpenRecord()) return run.RecordUnavailable(failure);
    const platform::InterruptionHold hold;
    run.HoldInterruptions(hold);
    brindle::CDaqDevice daq;
    calibration::CalibrationProcedure procedure(daq, run.journal(), run.Settings(), run.result());
    ProcedureEnd end = UnitInUse(options.serial);
    if (!end) end = procedure.Save(offsets);
    return run.Complete(end, true);
}

int HistoryFailure(Console& console, const Options& options, const std::string& what) {
    PrintError(console.err, what);
    // JSON Lines gets the error object too, so a reader of the stream finds the reason after the
    // rows; CSV and text have it on the error stream alone.
    if (options.json || options.jsonLines)
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"command", "history"},
                                 {"exit_code", kExitRecordFailed}, {"error", what}})
                    << "\n";
    return kExitRecordFailed;
}

int History(Console& console, const Options& options) {
    const std::string path = options.db.empty() ? console.defaultRecordPath : options.db;
    const HistoryFormat format = options.json        ? HistoryFormat::kJson
                                 : options.jsonLines ? HistoryFormat::kJsonLines
                                 : options.csv       ? HistoryFormat::kCsv
                                                     : HistoryFormat::kText;
    HistoryPrinter printer(console.out, format, path);
    // No file yet: nothing was recorded. A file that is there but cannot be read says why.
    std::error_code missing;
    std::unique_ptr<record::SqliteRecord> log;
    // A path that is empty or names no file leaves log null, and the history prints as an empty
    // one with success. u8path is needed because the program's paths are UTF-8, which a narrow
    // path on Windows need not be.
    if (!path.empty() && std::filesystem::exists(std::filesystem::u8path(path), missing)) {
        std::string error;
        log = record::SqliteRecord::OpenForReading(path, &error);
        if (!log) return HistoryFailure(console, options, "the record could not be read: " + path + ": " + error);
    }
    printer.Begin();
    record::ReadResult read{true, {}};
    if (log) {
        read = log->Rows(options.filter, [&](const CalibrationResult& row) {
            printer.Row(row);
            // False ends the reading, so a reader that closed the pipe early, as head does, does
            // not make the rest of the record stream by.
            return static_cast<bool>(console.out);
        });
    }
    // A failure part way leaves what was printed incomplete: the exit status says so.
    if (!read.ok) {
        // Ends a row that may be half printed, so the error object starts on a line of its own.
        console.out << "\n";
        return HistoryFailure(console, options, "the record could not be read: " + path + ": " + read.error);
    }
    printer.End(options.filter);
    console.out.flush();
    if (!console.out) {
        PrintError(console.err, "the output could not be written");
        return kExitOutputFailed;
    }
    return kExitSuccess;
}

// The record opened for reading, or why not.
std::unique_ptr<record::SqliteRecord> RecordForReading(Console& console, const Options& options, std::string* error) {
    const std::string path = options.db.empty() ? console.defaultRecordPath : options.db;
    std::error_code missing;
    // Unlike in History a missing file is an error: verify and certificate need a row, and without
    // a record there is none.
    if (path.empty() || !std::filesystem::exists(std::filesystem::u8path(path), missing)) {
        *error = "no record: " + (path.empty() ? std::string("(set --db)") : path);
        return nullptr;
    }
    std::string why;
    auto log = record::SqliteRecord::OpenForReading(path, &why);
    if (!log) *error = "the record could not be read: " + path + ": " + why;
    return log;
}

// The row of a calibration id, read as it streams by.
std::optional<CalibrationResult> RowOf(record::SqliteRecord& log, const std::string& calibrationId, std::string* error) {
    std::optional<CalibrationResult> found;
    const record::ReadResult read = log.Rows({}, [&](const CalibrationResult& row) {
        if (row.calibrationId == calibrationId) found = row;
        // Stops the reading at the first match; the empty filter above lets the whole record
        // through until then.
        return !found;
    });
    if (!read.ok) *error = read.error;
    else if (!found) *error = "no calibration " + calibrationId + " in the record";
    return found;
}

int ReadFailure(Console& console, const Options& options, const char* command, int code, const std::string& what) {
    PrintError(console.err, what);
    if (options.json)
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"command", command},
                                 {"exit_code", code}, {"error", what}})
                    << "\n";
    return code;
}

// The exit status once the output is flushed: an output that could not be written is a failure.
int Ended(Console& console, int code) {
    console.out.flush();
    if (!console.out) {
        PrintError(console.err, "the output could not be written");
        // A failure from before outranks the lost output: a recording that does not match ends as
        // such even on a full disk.
        return code != kExitSuccess ? code : kExitOutputFailed;
    }
    return code;
}

// verify ID: the kept recording's SHA-256 against the row's, and the offsets and uncertainties
// computed again from it against the row's.
int Verify(Console& console, const Options& options) {
    std::string error;
    const auto log = RecordForReading(console, options, &error);
    if (!log) return ReadFailure(console, options, "verify", kExitRecordFailed, error);
    const std::optional<CalibrationResult> row = RowOf(*log, options.calibrationId, &error);
    if (!row) return ReadFailure(console, options, "verify", kExitRecordFailed, error);
    const auto& trace = row->traceability;
    if (!trace || !trace->keptRecording || !row->measurement)
        return ReadFailure(console, options, "verify", kExitRecordFailed,
                           "calibration " + options.calibrationId + " kept no recording");
    // Only the name this program gives a kept file is followed: a row's text never names a path.
    if (trace->keptRecording->file != record::KeptRecordingName(row->calibrationId))
        return ReadFailure(console, options, "verify", kExitVerifyFailed,
                           "calibration " + options.calibrationId + " names a kept file that is not its own");
    const std::string path = (std::filesystem::u8path(options.keepRecording) /
                              std::filesystem::u8path(trace->keptRecording->file)).u8string();
    std::vector<std::string> differences;
    std::string sha256;
    if (!record::FileSha256(path, &sha256, &error))
        return ReadFailure(console, options, "verify", kExitVerifyFailed, error);
    // A wrong hash is noted and the check goes on, so the report also says whether the numbers
    // still agree. A file that cannot be read at all has ended it above.
    if (sha256 != trace->keptRecording->sha256)
        differences.push_back("the file's SHA-256 is " + sha256 + ", the row's " + trace->keptRecording->sha256);
    const std::unique_ptr<TWaveData> recording = record::ReadKeptRecording(path, &error);
    if (!recording) differences.push_back(error);
    Json channels = Json::object();
    if (recording) {
        const calibration::OffsetStatistics stats = calibration::EvaluateRecording(*recording);
        calibration::UncertaintyParameters parameters;
        // The parameters come from the row, not from a procedure file given now, so the k and
        // termination of the calibration itself are used again. The termination is read from the
        // first channel and used for both; without a value above zero the default stays.
        parameters.coverageFactor = trace->coverageFactor;
        const auto& first = row->measurement->channels[0].uncertainty;
        if (first && first->Term("termination") > 0.0) parameters.termination = first->Term("termination");
        const auto budgets = calibration::EstimateOffsetUncertainty(*recording, stats, parameters);
        for (std::size_t c = 0; c < calibration::kOffsetChannels; ++c) {
            const calibration::ChannelResult& kept = row->measurement->channels[c];
            const std::string side = calibration::kChannelNames[c];
            // Compared for exact equality, with no tolerance: the same samples through the same
            // arithmetic must give the same numbers. A change to the arithmetic, even to its order
            // of additions, can therefore make older rows fail to verify.
            const bool offset = stats.channels[c].offset == kept.offset;
            const bool mean = stats.channels[c].mean == kept.mean;
            // A row without an uncertainty counts as different, as there is no U to compare with.
            const bool expanded = kept.uncertainty && budgets[c].expanded == kept.uncertainty->expanded;
            if (!offset) differences.push_back(side + " offset " + std::to_string(stats.channels[c].offset) +
                                               ", the row's " + std::to_string(kept.offset));
            if (!mean) differences.push_back(side + " mean differs from the row's");
            if (!expanded) differences.push_back(side + " U differs from the row's");
            channels[side] = Json{{"offset", stats.channels[c].offset}, {"mean", stats.channels[c].mean},
                                  {"expanded", budgets[c].expanded}, {"equal", offset && mean && expanded}};
        }
    }
    // The list of differences decides verdict and exit status, so a new check must add its line
    // there to count.
    const bool equal = differences.empty();
    const int code = equal ? kExitSuccess : kExitVerifyFailed;
    for (const std::string& difference : differences) PrintError(console.err, difference);
    Json json{{"schema_version", record::kJsonSchemaVersion}, {"command", "verify"},
              {"calibration_id", options.calibrationId}, {"file", path}, {"sha256", sha256},
              {"equal", equal}, {"channels", channels}, {"differences", differences}, {"exit_code", code}};
    if (options.json) console.out << Dump(json) << "\n";
    else console.out << (equal ? "verified: " : "does not match its row: ") << path << "\n";
    return Ended(console, code);
}

// certificate ID | --serial S --last | --all-since DATE: a PDF each (the HTML form too with
// --html, and in its place in a build without PDF), named by the certificate number.
int Certificate(Console& console, const Options& options) {
    std::string error;
    const auto log = RecordForReading(console, options, &error);
    if (!log) return ReadFailure(console, options, "certificate", kExitRecordFailed, error);
    std::vector<CalibrationResult> rows;
    // ParseArguments has made sure that one way was given, so the last branch can be nothing but
    // --all-since.
    if (!options.calibrationId.empty()) {
        std::optional<CalibrationResult> row = RowOf(*log, options.calibrationId, &error);
        if (!row) return ReadFailure(console, options, "certificate", kExitRecordFailed, error);
        rows.push_back(*row);
    } else if (options.last) {
        std::optional<CalibrationResult> last;
        const record::ReadResult read = log->LastOfUnit(options.serial, &last);
        if (!read.ok) return ReadFailure(console, options, "certificate", kExitRecordFailed, read.error);
        if (!last) return ReadFailure(console, options, "certificate", kExitRecordFailed, "no calibration of unit " + options.serial);
        rows.push_back(*last);
    } else {
        record::RowFilter filter;
        filter.since = options.allSince;
        const record::ReadResult read = log->Rows(filter, [&](const CalibrationResult& row) {
            // Rows that hold no measurement are passed over; true is returned for them too, so the
            // reading goes on to the end.
            if (row.measurement) rows.push_back(row);
            return true;
        });
        if (!read.ok) return ReadFailure(console, options, "certificate", kExitRecordFailed, read.error);
    }
    certificate::Issuer issuer{options.organisation, options.authorisedBy};
    if (issuer.organisation.empty()) issuer.organisation = platform::GetEnvironmentVariable("TREVALON_ORGANISATION").value_or("");
    const std::filesystem::path folder = std::filesystem::u8path(options.outputFolder.empty() ? "." : options.outputFolder);
    Json written = Json::array();
    int code = kExitSuccess;
    // One certificate that cannot be written does not stop the rest: its message is printed, the
    // loop goes on, and code remembers the failure for the exit status.
    for (const CalibrationResult& row : rows) {
        const certificate::CertificateContent content = certificate::BuildCertificate(row, issuer);
        Json entry{{"calibration_id", row.calibrationId}, {"number", content.number}};
        const bool pdf = certificate::PdfCertificatesAvailable();
        if (pdf) {
            const std::string path = (folder / (content.number + ".pdf")).u8string();
            if (certificate::WritePdfCertificate(content, path, &error)) {
                entry["pdf"] = path;
            } else {
                code = kExitOutputFailed;
                PrintError(console.err, error);
            }
        }
        if (options.html || !pdf) {
            const std::string path = (folder / (content.number + ".html")).u8string();
            if (certificate::WriteHtmlCertificate(content, path, &error)) {
                entry["html"] = path;
            } else {
                code = kExitOutputFailed;
                PrintError(console.err, error);
            }
        }
        // An entry has a pdf or html key when that file was written and not otherwise, so the
        // paths printed here name finished files.
        if (!options.json)
            for (const char* form : {"pdf", "html"})
                if (entry.contains(form)) console.out << entry[form].get<std::string>() << "\n";
        written.push_back(entry);
    }
    // Can apply to --all-since alone, as the other ways have added one row or returned. It is no
    // failure: the exit status stays success.
    if (rows.empty() && !options.json) console.out << "No calibrations match.\n";
    if (options.json)
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"command", "certificate"},
                                 {"certificates", written}, {"exit_code", code}})
                    << "\n";
    return Ended(console, code);
}

}  // namespace

// Both macros must expand to string literals, which the compiler joins: "1.2" and "+abc" become
// "1.2+abc".
const char* SoftwareVersion() { return TREVALON_CAL_VERSION TREVALON_CAL_REVISION; }

int RunCommand(const std::vector<std::string>& arguments, Console& console) {
    Options options;
    if (const std::optional<int> answered = ParseArguments(arguments, console, &options)) return *answered;
    switch (options.command) {
    case CommandName::kList:
        return List(console, options);
    case CommandName::kMeasure:
        return options.all ? MeasureAll(console, options) : Measure(console, options);
    case CommandName::kWatch:
        return Watch(console, options);
    case CommandName::kRead:
        return Read(console, options);
    case CommandName::kSave:
        return Save(console, options, options.offsets);
    case CommandName::kVerify:
        return Verify(console, options);
    case CommandName::kCertificate:
        return Certificate(console, options);
    case CommandName::kSync:
        return Sync(console, options);
    case CommandName::kStatus:
        return Status(console, options);
    case CommandName::kServerSetup:
        return ServerSetup(console, options);
    case CommandName::kHistory:
        break;
    }
    // History alone gets this far: it is one command with two sources, the shared record with
    // --server and the station's own file without.
    if (options.fromServer) return SharedHistory(console, options);
    return History(console, options);
}

}  // namespace cal
