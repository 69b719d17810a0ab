/*
 * Forwards a station's calibrations from its SQLite record to a shared PostgreSQL record, and
 * shows or prepares either side. Sync, Status, ServerSetup and SharedHistory resolve the server
 * and, where they need it, the record path, then leave through Fail or Written, which settle the
 * exit code and the output. The station's record decides which rows are still waiting, and that
 * set also governs what SharedHistory prints. ForwardAfterCommand returns no status: it reports
 * through the error stream and the caller's JSON.
 */
#include "cli/server_commands.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "cli/exit_codes.h"
#include "record/postgres/outbox.h"
#include "record/postgres/postgres_record.h"
#include "record/postgres/server_connection.h"
#include "record/postgres/server_location.h"

namespace cal {
namespace {

using record::postgres::ForwardOutcome;
using record::postgres::PostgresRecord;

// A command's way out: the line on the error stream, the JSON object with --json.
int Fail(Console& console, const Options& options, const char* command, int code, const std::string& what,
         Json json = Json::object()) {
    // The text goes to the error stream with --json too, so the output stream carries nothing but
    // the JSON object.
    PrintError(console.err, what);
    if (options.json) {
        Json out{{"schema_version", record::kJsonSchemaVersion}, {"command", command}};
        // The caller's members are copied before exit_code and error are assigned, so a member of
        // the same name would be replaced by the final values.
        for (const auto& [key, value] : json.items()) out[key] = value;
        out["exit_code"] = code;
        out["error"] = what;
        console.out << Dump(out) << "\n";
    }
    return code;
}

// Flushes before testing the stream, because a full disk or closed pipe may only show once
// buffered text is written. A failure code passed in is kept: a sync that ends with
// kExitServerFailed still returns that when its output is lost too, and only success turns into
// kExitOutputFailed.
int Written(Console& console, int code) {
    console.out.flush();
    if (!console.out) {
        PrintError(console.err, "the output could not be written");
        return code != kExitSuccess ? code : kExitOutputFailed;
    }
    return code;
}

// --from wins over --db, and --db over the default. The result can be empty when the system names
// no data folder; FileExists then answers false and the callers go on as with no record.
std::string RecordPath(Console& console, const Options& options) {
    if (!options.syncFrom.empty()) return options.syncFrom;
    return options.db.empty() ? console.defaultRecordPath : options.db;
}

bool FileExists(const std::string& path) {
    // The error_code overload keeps exists from throwing, so a path that cannot be examined counts
    // as no file.
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(std::filesystem::u8path(path), ignored);
}

// The server the command line, the environment or the station's file names; a usage error when none
// does or a file cannot be read.
struct NamedServer {
    // Set only when error is empty; callers test this member and print error when it is missing.
    std::optional<record::postgres::ServerLocation> location;
    std::string error;
};
NamedServer Named(const Options& options) {
    const record::postgres::LocationResult found = record::postgres::FindServer(options.server);
    if (!found.ok()) return {std::nullopt, found.error};
    // FindServer succeeds without a location when nothing names a server. That is an error for the
    // commands that come through here, while Status and ForwardAfterCommand call FindServer
    // themselves and accept it.
    if (!found.location) {
        std::string files;
        for (const std::string& file : record::postgres::StationConfigurationFiles())
            files += (files.empty() ? "" : ", ") + file;
        return {std::nullopt, "no shared record is named: give --server, set TREVALON_SERVER, or name it in " + files +
                                  " ([server] connection = \"service=NAME\")"};
    }
    return {found.location, {}};
}

// Returns null with *error filled, or the open connection with *error untouched. The message names
// the source of the setting instead of the connection string, which can hold a password.
std::unique_ptr<PostgresRecord> Connect(const record::postgres::ServerLocation& location, std::string* error) {
    record::postgres::ServerError failure;
    auto server = PostgresRecord::Open(location.connection, &failure);
    if (!server) *error = "the shared record's server (" + location.source + ") could not be reached: " + failure.message;
    return server;
}

std::string Plural(std::int64_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

// A missing record is an error only when --from named it. At the --db or default path it means
// nothing has been stored yet, and the command succeeds with zero forwarded once the server
// answers.
int Sync(Console& console, const Options& options) {
    const NamedServer named = Named(options);
    if (!named.location) return Fail(console, options, "sync", kExitUsage, named.error);
    const std::string path = RecordPath(console, options);
    Json json{{"record", path}};
    if (!options.syncFrom.empty() && !FileExists(path))
        return Fail(console, options, "sync", kExitRecordFailed, "--from: no record at " + path, json);
    std::int64_t waiting = 0;
    std::unique_ptr<record::SqliteRecord> local;
    // Opening for writing creates a record that is not there, so the check keeps sync from leaving
    // an empty file behind.
    if (FileExists(path)) {
        std::string error;
        local = record::SqliteRecord::Open(path, &error);
        if (!local) return Fail(console, options, "sync", kExitRecordFailed, "the record could not be opened: " + path + ": " + error, json);
        // Counted before connecting, so that an unreachable server can still be reported with the
        // number of calibrations left behind.
        local->CountWaiting(&waiting);
    }
    std::string error;
    auto server = Connect(*named.location, &error);
    if (!server) {
        json["waiting"] = waiting;
        return Fail(console, options, "sync", kExitServerFailed, error + " (" + Plural(waiting, "calibration") + " waiting)", json);
    }
    json["server"] = server->Name();
    ForwardOutcome forwarded;
    // Without a local record ForwardWaiting is not called; ok set here with zero counts leads to
    // the ordinary success output.
    forwarded.ok = true;
    if (local) {
        std::ostream& err = console.err;
        const bool progress = console.progress;
        forwarded = record::postgres::ForwardWaiting(*local, *server, 0, [&](std::int64_t done, std::int64_t total) {
            // The carriage return rewrites one line on the error stream, which leaves the output
            // stream parsable.
            if (progress) err << "\rforwarding: " << done << " of " << total << std::flush;
        });
        if (progress && !forwarded.report.delivered.empty()) err << "\n";
    }
    const auto& report = forwarded.report;
    json["forwarded"] = Json{{"added", report.added}, {"completed", report.completed}, {"already", report.kept}};
    json["waiting"] = forwarded.waiting;
    // With 3 delivered, 2 added, 1 completed and 0 kept this reads "Forwarded 3 calibrations to
    // NAME (2 new, 1 completed, 0 already there); 0 waiting".
    const std::string summary = "Forwarded " + Plural(static_cast<std::int64_t>(report.delivered.size()), "calibration") +
                                " to " + server->Name() + " (" + std::to_string(report.added) + " new, " +
                                std::to_string(report.completed) + " completed, " + std::to_string(report.kept) +
                                " already there); " + std::to_string(forwarded.waiting) + " waiting";
    // A run can fail after some rows were delivered, so the counts are reported here as well: as
    // the summary line in text, or as members of the object Fail prints with --json. serverFailed
    // tells a server fault from one in the station's record.
    if (!forwarded.ok) {
        const int code = forwarded.serverFailed ? kExitServerFailed : kExitRecordFailed;
        if (!options.json) console.out << summary << "\n";
        return Written(console, Fail(console, options, "sync", code, forwarded.error, json));
    }
    if (options.json) {
        Json out{{"schema_version", record::kJsonSchemaVersion}, {"command", "sync"}};
        for (const auto& [key, value] : json.items()) out[key] = value;
        out["exit_code"] = kExitSuccess;
        console.out << Dump(out) << "\n";
    } else {
        console.out << summary << "\n";
    }
    return Written(console, kExitSuccess);
}

// Does not call Connect, so it answers from the station's record and configuration alone. No
// record gives 0 waiting and no last forward, and no named server is a normal answer.
int Status(Console& console, const Options& options) {
    const std::string path = RecordPath(console, options);
    Json json{{"record", path}};
    std::int64_t waiting = 0;
    std::string last;
    if (FileExists(path)) {
        std::string error;
        auto local = record::SqliteRecord::OpenForReading(path, &error);
        if (!local) return Fail(console, options, "status", kExitRecordFailed, "the record could not be read: " + path + ": " + error, json);
        const record::ReadResult counted = local->CountWaiting(&waiting);
        // LastForward is asked only if the count succeeded; otherwise the count's failure is
        // carried over, so one test covers both reads.
        const record::ReadResult read = counted.ok ? local->LastForward(&last) : counted;
        if (!read.ok) return Fail(console, options, "status", kExitRecordFailed, "the record could not be read: " + path + ": " + read.error, json);
    }
    const record::postgres::LocationResult found = record::postgres::FindServer(options.server);
    if (!found.ok()) return Fail(console, options, "status", kExitUsage, found.error, json);
    // A connection string that holds a password is never shown: only why it is refused.
    std::string shown;
    if (found.location) {
        const std::string refusal = record::postgres::CheckConnectionString(found.location->connection);
        shown = refusal.empty() ? found.location->connection : "(refused: " + refusal + ")";
    }
    // The keys stay in the object when there is no server or no forward yet, with null as their
    // value.
    json["server"] = found.location ? Json{{"connection", shown}, {"from", found.location->source}} : Json(nullptr);
    json["waiting"] = waiting;
    json["last_forward"] = last.empty() ? Json(nullptr) : Json(last);
    if (options.json) {
        Json out{{"schema_version", record::kJsonSchemaVersion}, {"command", "status"}};
        for (const auto& [key, value] : json.items()) out[key] = value;
        out["exit_code"] = kExitSuccess;
        console.out << Dump(out) << "\n";
    } else {
        console.out << "record        " << Shown(path) << "\n"
                    << "shared record " << (found.location ? Shown(shown) + " (from " +
                                                                 Shown(found.location->source) + ")"
                                                           : std::string("none named")) << "\n"
                    << "waiting       " << waiting << "\n"
                    << "last forward  " << (last.empty() ? "never" : last) << "\n";
    }
    return Written(console, kExitSuccess);
}

// Works on the server alone; the station's record is neither opened nor needed.
int ServerSetup(Console& console, const Options& options) {
    const NamedServer named = Named(options);
    if (!named.location) return Fail(console, options, "server setup", kExitUsage, named.error);
    std::string error;
    auto server = Connect(*named.location, &error);
    if (!server) return Fail(console, options, "server setup", kExitServerFailed, error);
    record::postgres::ServerError failure;
    if (!server->Setup(&failure))
        return Fail(console, options, "server setup", kExitServerFailed,
                    "the shared record could not be set up on " + server->Name() + ": " + failure.message);
    if (options.json) {
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"command", "server setup"},
                                 {"server", server->Name()}, {"exit_code", kExitSuccess}})
                    << "\n";
    } else {
        console.out << "The shared record on " << Shown(server->Name())
                    << " is up to date (roles trevalon_station and trevalon_reader)\n";
    }
    return Written(console, kExitSuccess);
}

// Merges two records so that a calibration held by both prints once, in the station's state while
// it is waiting. If the server has A and B and the station has B and C waiting, A comes from the
// server, then B and C from the station marked as waiting, as far as the filter admits them.
int SharedHistory(Console& console, const Options& options) {
    const NamedServer named = Named(options);
    if (!named.location) return Fail(console, options, "history", kExitUsage, named.error);
    std::string error;
    auto server = Connect(*named.location, &error);
    if (!server) return Fail(console, options, "history", kExitServerFailed, error);
    // The station's rows the server lacks: shown after the server's, marked as waiting.
    const std::string path = RecordPath(console, options);
    std::unique_ptr<record::SqliteRecord> local;
    std::set<std::string> waiting;
    if (FileExists(path)) {
        local = record::SqliteRecord::OpenForReading(path, &error);
        if (!local) return Fail(console, options, "history", kExitRecordFailed, "the record could not be read: " + path + ": " + error);
        // The largest limit makes the set complete. A waiting row missing from it would be printed
        // in the server's older state, or not at all if the server lacks it.
        const record::ReadResult read = local->Waiting(std::numeric_limits<std::int64_t>::max(), [&](const auto& row) {
            waiting.insert(row.calibrationId);
            return true;
        });
        if (!read.ok) return Fail(console, options, "history", kExitRecordFailed, "the record could not be read: " + path + ": " + read.error);
    }
    const HistoryFormat format = options.json        ? HistoryFormat::kJson
                                 : options.jsonLines ? HistoryFormat::kJsonLines
                                 : options.csv       ? HistoryFormat::kCsv
                                                     : HistoryFormat::kText;
    HistoryPrinter printer(console.out, format, server->Name());
    printer.Begin();
    record::ReadResult read = server->Rows(options.filter, [&](const calibration::CalibrationResult& row) {
        // A row completed here since it was forwarded in progress: the station's newer state follows.
        if (waiting.count(row.calibrationId) == 0) printer.Row(row);
        // False stops the read once the output has failed, as when a pager closes the pipe.
        return static_cast<bool>(console.out);
    });
    if (read.ok && local && !waiting.empty()) {
        // The same filter applies to both records; the set then drops the station's rows that the
        // server already holds.
        read = local->Rows(options.filter, [&](const calibration::CalibrationResult& row) {
            if (waiting.count(row.calibrationId) > 0) printer.Row(row, true);
            return static_cast<bool>(console.out);
        });
    }
    if (!read.ok) {
        console.out << "\n";
        return Fail(console, options, "history", kExitServerFailed, "the shared record could not be read: " + read.error);
    }
    printer.End(options.filter);
    return Written(console, kExitSuccess);
}

// local is the caller's open record, and extra must not be null because it is written without a
// check.
void ForwardAfterCommand(Console& console, const Options& options, record::SqliteRecord& local, Json* extra) {
    const record::postgres::LocationResult found = record::postgres::FindServer(options.server);
    if (!found.ok()) {
        PrintError(console.err, "not forwarded to the shared record: " + found.error);
        (*extra)["server"] = Json{{"forwarded", false}, {"error", found.error}};
        return;
    }
    if (!found.location) return;  // this station keeps its own record only
    std::string error;
    ForwardOutcome forwarded;
    auto server = Connect(*found.location, &error);
    if (server) {
        // One batch: the command waits at most one connection and one statement.
        forwarded = record::postgres::ForwardWaiting(local, *server, 1);
        error = forwarded.error;
    } else {
        // ForwardWaiting did not run, so the count for the message and the JSON is taken from the
        // station's record.
        local.CountWaiting(&forwarded.waiting);
    }
    // True only when the call succeeded and nothing is left. If the one batch goes through and 5
    // rows remain, this gives forwarded false and waiting 5 without an error, and the last branch
    // below points to sync.
    Json json{{"forwarded", forwarded.ok && forwarded.waiting == 0}, {"waiting", forwarded.waiting}};
    if (server) json["name"] = server->Name();
    if (!error.empty()) json["error"] = error;
    (*extra)["server"] = json;
    if (!forwarded.ok) {
        PrintError(console.err, "not forwarded yet (" + std::to_string(forwarded.waiting) + " waiting): " + error);
    } else if (forwarded.waiting > 0) {
        PrintError(console.err, "not forwarded yet (" + std::to_string(forwarded.waiting) +
                                    " waiting): trevalon-cal sync forwards the rest");
    }
}

}  // namespace cal
