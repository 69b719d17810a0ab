// measure --all and watch. Each unit of --all is calibrated by a worker: this program run again
// with --serial, in a process of its own, so that a crash, a hang or a lost unit stays with that
// unit, and each worker holds its own control interface and sound device and writes its own row
// (the record takes concurrent writers). A request to end is passed on to every worker once, and
// each holds it as the program does for one unit (a store under way is completed).
#include "cli/station_commands.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "calibration/calibration_result.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "device/daq_device.h"
#include "device/unit_watch.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/interruption.h"
#include "platform/system_info.h"
#include "platform/utf16.h"
#include "product/product.h"
#include "record/json_value.h"
#include "record/sqlite/sqlite_record.h"

namespace cal {
namespace {

// The options whose next word is their value (a value is never taken for --all or --json).
bool TakesValue(const std::string& word) {
    for (const char* option : {"--db", "--operator", "--station", "--unit-id", "--serial", "--limits", "--max-offset",
                               "--max-std-dev", "--procedure", "--reference", "--temperature", "--humidity",
                               "--keep-recording", "--server"})
        if (word == option) return true;
    return false;
}

// One unit's worker and what became of it.
struct Worker {
    brindle::AttachedUnit unit;
    std::unique_ptr<platform::ChildProcess> process;
    std::string outputFile;
    std::string errorFile;
    std::uint32_t started = 0;
    bool ended = false;
    int status = kExitUnexpected;
    std::string failure;  // what the program says of a worker that gave no result of its own
};

std::string FileText(const std::string& path) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The worker's one JSON line, or nothing when it printed none (it crashed or was ended).
std::optional<Json> WorkerResult(const Worker& worker) {
    const std::string text = FileText(worker.outputFile);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) return std::nullopt;
    Json json = Json::parse(text.substr(0, end), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

// The result of a unit whose worker gave none: the unit, failed, and why.
Json ResultWithoutWorker(const Worker& worker, const Options& options) {
    calibration::CalibrationResult result;
    result.command = "measure";
    result.unit.serialNumber = worker.unit.serialNumber;
    result.unit.deviceIdentity = platform::Utf16ToUtf8(worker.unit.path);
    result.station = options.station.empty() ? platform::HostName() : options.station;
    result.outcome = calibration::Outcome::kFailed;
    result.detail = worker.failure;
    Json json = record::ResultJson(result);
    json["save"] = options.save;
    json["exit_code"] = worker.status;
    json["error"] = worker.failure;
    return json;
}

// "SIM0000002 (sim-2): stored: left -2200, right 4400" or "... exit 3: no sound device of unit ..."
std::string UnitLine(const Worker& worker, const Json& result) {
    std::string line = worker.unit.serialNumber + " (" + worker.unit.usbPort + "): ";
    // A worker's line is read as any outside JSON is: a field of another type is no field.
    int code = worker.status;
    record::JsonMemberAs(result, "exit_code", &code);
    std::string outcome = "failed";
    record::JsonMemberAs(result, "outcome", &outcome);
    if (code == kExitSuccess) {
        line += outcome;
        std::int32_t left = 0;
        std::int32_t right = 0;
        const auto measured = result.find("measured");
        if (measured != result.end() && measured->is_object() && measured->contains("left") &&
            measured->contains("right") && record::JsonMemberAs((*measured)["left"], "offset", &left) &&
            record::JsonMemberAs((*measured)["right"], "offset", &right))
            line += ": left " + std::to_string(left) + ", right " + std::to_string(right);
        return line;
    }
    std::string error = "failed";
    record::JsonMemberAs(result, "error", &error);
    return line + "exit " + std::to_string(code) + ": " + error;
}

class Station {
public:
    Station(Console& console, const Options& options) : console_(console), options_(options) {}

    int Run() {
        const std::vector<brindle::AttachedUnit> units = brindle::ListAttachedUnits();
        if (units.empty()) {
            PrintError(console_.err, std::string("no ") + product::kDeviceName + " attached");
            return kExitNoDevice;
        }
        if (const std::string unwritable = PrepareRecord(); !unwritable.empty()) {
            PrintError(console_.err, "the record could not be written: " + unwritable + " (nothing was sent to any unit)");
            return kExitRecordFailed;
        }
        const std::string program = console_.workerProgram.empty() ? platform::OwnExecutablePath() : console_.workerProgram;
        std::error_code error;
        folder_ = std::filesystem::temp_directory_path(error) /
                  ("trevalon-cal-" + std::to_string(platform::CurrentProcessId()) + "-" +
                   calibration::NewCalibrationId().substr(0, 8));
        // A folder of its own, made now (a name someone else made first is not taken): the
        // workers' output goes there.
        if (!std::filesystem::create_directory(folder_, error)) {
            PrintError(console_.err, "no folder for the workers' output: " + folder_.u8string() +
                                         (error ? ": " + error.message() : ": it is there already"));
            return kExitUnexpected;
        }
        const platform::InterruptionHold hold;
        // The program ends only once every worker has: a request is passed on, never taken here.
        const platform::FirmInterruptionHold firm(hold, "trevalon-cal: passed on to every unit; waiting for them");
        for (const brindle::AttachedUnit& unit : units) Start(program, unit);
        Wait();
        const int status = Report();
        std::filesystem::remove_all(folder_, error);
        return status;
    }

private:
    // Record first: the record is made (its folder, the file, its schema) before any worker
    // starts, so the workers only add rows, and a record that cannot be written reaches no unit.
    // (SQLite refuses a second connection that switches a new file to WAL at the same moment
    // rather than wait for it.)
    std::string PrepareRecord() const {
        const std::string path = options_.db.empty() ? console_.defaultRecordPath : options_.db;
        if (path.empty()) return "no folder for it (set --db)";
        if (options_.db.empty()) {
            const std::size_t slash = path.find_last_of("/\\");
            if (slash != std::string::npos && !platform::CreateFolders(path.substr(0, slash)))
                return path + ": cannot create its folder";
        }
        std::string error;
        if (!record::SqliteRecord::Open(path, &error, console_.recordBusyTimeoutMs)) return path + ": " + error;
        return {};
    }

    void Start(const std::string& program, const brindle::AttachedUnit& unit) {
        Worker& worker = workers_.emplace_back();
        worker.unit = unit;
        const std::string name = std::to_string(workers_.size());
        worker.outputFile = (folder_ / (name + ".out")).u8string();
        worker.errorFile = (folder_ / (name + ".err")).u8string();
        worker.started = platform::GetTickCount();
        std::string error;
        if (unit.serialNumber.empty()) {
            worker.ended = true;
            worker.status = kExitNoDevice;
            worker.failure = "the unit on " + platform::Utf16ToUtf8(unit.path) +
                             " reports no USB serial number: it can be calibrated only alone, with --unit-id";
            return;
        }
        worker.process = platform::ChildProcess::Start(
            {program, WorkerArguments(options_.arguments, unit.serialNumber), worker.outputFile, worker.errorFile}, &error);
        if (worker.process == nullptr) {
            worker.ended = true;
            worker.status = kExitUnexpected;
            worker.failure = "the worker for unit " + unit.serialNumber + " could not be started: " + error;
        }
    }

    // Until every worker has ended: each request to end passed on once, a worker past its time
    // ended as hung.
    void Wait() {
        int passedOn = 0;
        for (;;) {
            const int signal = platform::InterruptionHold::Pending();
            if (signal != 0 && passedOn == 0) {
                passedOn = signal;
                for (Worker& worker : workers_)
                    if (!worker.ended) worker.process->Interrupt(signal);
            }
            bool running = false;
            for (Worker& worker : workers_) running = Look(worker) || running;
            if (!running) return;
            platform::Sleep(kWorkerPollMs);
        }
    }

    // True while the worker runs.
    bool Look(Worker& worker) {
        if (worker.ended) return false;
        if (worker.process->HasEnded(&worker.status)) {
            worker.ended = true;
            if (worker.status > kExitInterruptedBase && !WorkerResult(worker))
                worker.failure = "the worker for unit " + worker.unit.serialNumber + " ended by signal " +
                                 std::to_string(worker.status - kExitInterruptedBase) + " without a result";
            else if (!WorkerResult(worker))
                worker.failure = "the worker for unit " + worker.unit.serialNumber + " ended (exit " +
                                 std::to_string(worker.status) + ") without a result";
            return false;
        }
        if (platform::GetTickCount() - worker.started < console_.workerTimeLimitMs) return true;
        worker.process->Kill();
        int ignored = 0;
        for (int tries = 0; !worker.process->HasEnded(&ignored) && tries < 100; ++tries) platform::Sleep(kWorkerPollMs);
        worker.ended = true;
        worker.status = kExitUnexpected;
        worker.failure = "the worker for unit " + worker.unit.serialNumber + " did not finish within " +
                         std::to_string(console_.workerTimeLimitMs / 1000) + " s and was ended";
        return false;
    }

    // Each unit's result, then the summary: how many units ended each way, and each unit whose
    // status is not 0 with its status.
    int Report() {
        int worst = kExitSuccess;
        std::string notZero;
        std::vector<std::pair<std::string, int>> outcomes = {{"stored", 0}, {"measured", 0}, {"interrupted", 0}, {"failed", 0}};
        for (const Worker& worker : workers_) {
            std::optional<Json> result = worker.failure.empty() ? WorkerResult(worker) : std::nullopt;
            if (!result) result = ResultWithoutWorker(worker, options_);
            const int code = result->value("exit_code", worker.status);
            PassOnErrors(worker);
            if (options_.json) console_.out << Dump(*result) << "\n";
            else console_.out << Shown(UnitLine(worker, *result)) << "\n";
            const std::string outcome = result->value("outcome", std::string("failed"));
            for (auto& [name, count] : outcomes) count += name == outcome ? 1 : 0;
            if (code == kExitSuccess) continue;
            worst = kExitSomeUnitsFailed;
            notZero += (notZero.empty() ? "" : ", ") + worker.unit.serialNumber + " exit " + std::to_string(code);
        }
        std::string summary = std::to_string(workers_.size()) + " units:";
        std::string counts;
        for (const auto& [name, count] : outcomes)
            if (count > 0) counts += (counts.empty() ? " " : ", ") + std::to_string(count) + " " + name;
        summary += counts + (notZero.empty() ? "" : " (" + notZero + ")");
        // JSON Lines hold the units' results only; the summary goes beside them.
        (options_.json ? console_.err : console_.out) << Shown(summary) << "\n";
        console_.out.flush();
        if (const int signal = platform::InterruptionHold::Pending()) worst = kExitInterruptedBase + signal;
        if (!console_.out) {
            PrintError(console_.err, "the output could not be written");
            if (worst == kExitSuccess) worst = kExitOutputFailed;
        }
        return worst;
    }

    // What a worker said on its error stream, each line under its unit's name.
    void PassOnErrors(const Worker& worker) {
        std::istringstream lines(FileText(worker.errorFile));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) console_.err << worker.unit.serialNumber << ": " << line << "\n";
        if (!worker.failure.empty()) PrintError(console_.err, worker.failure);
    }

    Console& console_;
    const Options& options_;
    std::filesystem::path folder_;
    std::deque<Worker> workers_;
};

}  // namespace

std::vector<std::string> WorkerArguments(const std::vector<std::string>& arguments, const std::string& serial) {
    std::vector<std::string> worker{"--json"};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (TakesValue(word) && i + 1 < arguments.size()) {
            worker.push_back(word);
            worker.push_back(arguments[++i]);
            continue;
        }
        if (word == "--all" || word == "--json") continue;
        worker.push_back(word);
    }
    worker.push_back("--serial");
    worker.push_back(serial);
    return worker;
}

int MeasureAll(Console& console, const Options& options) { return Station(console, options).Run(); }

namespace {

// The changes the library's thread hands over, printed by the command's own thread.
class ChangeQueue {
public:
    void Push(const brindle::UnitChange& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back(change);
    }
    std::deque<brindle::UnitChange> TakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<brindle::UnitChange> taken;
        taken.swap(changes_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::deque<brindle::UnitChange> changes_;
};

void PrintChange(std::ostream& out, const brindle::UnitChange& change, bool json) {
    const char* event = change.arrived ? "arrived" : "left";
    if (json) {
        out << Dump(Json{{"schema_version", record::kJsonSchemaVersion},
                         {"command", "watch"},
                         {"event", event},
                         {"time", platform::UtcTimestampMs()},
                         {"serial_number", change.serialNumber},
                         {"usb_port", change.usbPort},
                         {"interface", platform::Utf16ToUtf8(change.path)}})
            << "\n";
    } else {
        out << event << " " << Shown(change.serialNumber.empty() ? "(no serial number)" : change.serialNumber) << " "
            << Shown(change.usbPort) << "\n";
    }
    out.flush();
}

}  // namespace

int Watch(Console& console, const Options& options) {
    const platform::InterruptionHold hold;
    ChangeQueue queue;
    brindle::UnitWatch watch([&queue](const brindle::UnitChange& change) { queue.Push(change); }, true);
    if (!watch.Watching()) {
        PrintError(console.err, "the library could not start watching the units");
        return kExitUnexpected;
    }
    for (;;) {
        for (const brindle::UnitChange& change : queue.TakeAll()) PrintChange(console.out, change, options.json);
        if (!console.out) {
            PrintError(console.err, "the output could not be written");
            return kExitOutputFailed;
        }
        if (const int signal = platform::InterruptionHold::Pending()) return kExitInterruptedBase + signal;
        platform::Sleep(kWorkerPollMs);
    }
}

}  // namespace cal
