/*
 * Sends calibration results to the shared record as JSON documents and reads them back as rows.
 * Writing goes from Keep to Forward, which hands one JSON array to a function on the server;
 * reading goes from LastOfUnit to Rows, which has RowsQuery build the statement and its
 * parameters. Both paths use the same connection, so a timeout or a reader that stops early also
 * ends it for later calls. Rows checks the schema first and the answer is remembered; Forward
 * skips that check and explains a missing record from the error it gets.
 */
#include "record/postgres/postgres_record.h"

#include "record/postgres/calibration_document.h"

namespace record::postgres {
namespace {

// The newest step of the server's schema this program knows (schema.sql's "known").
constexpr int kSchemaVersion = 1;
// What the server says when the shared record has not been set up: no schema, table or function.
bool NoSharedRecord(ServerError* error) {
    // SQLSTATE codes, in the order schema, table, function. They are compared rather than the
    // message text, which changes with the server's language.
    static const char* const kMissing[] = {"3F000", "42P01", "42883"};
    for (const char* state : kMissing) {
        if (error->sqlState == state) {
            // Only the message is rewritten; sqlState keeps the server's code for callers further
            // up.
            error->message = "the server holds no shared record (trevalon-cal server setup makes it): " + error->message;
            return true;
        }
    }
    return false;
}

// Forward reads these two columns by position: the id is row[0], the result word row[1].
const char* const kForward =
    "SELECT forwarded_id, forward_result FROM trevalon.forward_calibrations($1::jsonb)";

// The documents a filter lets through, oldest first; the newest N of them with a limit.
std::string RowsQuery(const RowFilter& filter, std::vector<std::string>* parameters) {
    // A condition that is true for all rows, so that each filter below can start with " AND "
    // whether or not another came before it.
    std::string where = " WHERE true";
    // Stores the value and returns its placeholder: the first call gives "$1", the second "$2".
    // The numbers come from the vector's size, so it must be empty when RowsQuery starts. Filter
    // values reach the server only as parameters, never inside the SQL text.
    auto bind = [&](std::string value) {
        parameters->push_back(std::move(value));
        return "$" + std::to_string(parameters->size());
    };
    // "...T10:00Z" must not sort after "...T10:00:30Z": the zone letter is left off the bounds.
    auto bound = [](const std::string& time) {
        return !time.empty() && time.back() == 'Z' ? time.substr(0, time.size() - 1) : time;
    };
    if (!filter.since.empty()) where += " AND document->>'start_time' >= " + bind(bound(filter.since));
    if (!filter.until.empty()) {
        // Both sides are cut to the bound's length, so a coarse bound takes in its whole span:
        // with "2024-05-01T10:00" (16 characters) a start of "2024-05-01T10:00:59Z" is cut to the
        // same text and still passes. One parameter serves both uses.
        const std::string until = bind(bound(filter.until));
        where += " AND left(document->>'start_time', length(" + until + ")) <= " + until;
    }
    if (!filter.unit.empty()) where += " AND unit = " + bind(filter.unit);
    if (!filter.station.empty()) where += " AND document->>'station' = " + bind(filter.station);
    if (!filter.operatorName.empty()) where += " AND document->>'operator_name' = " + bind(filter.operatorName);
    if (filter.outcome) {
        // A document still stored as in progress counts as interrupted here, so this filter has to
        // match both stored names.
        if (*filter.outcome == calibration::Outcome::kInterrupted) {
            where += " AND document->>'outcome' IN ('interrupted', 'in_progress')";
        } else {
            where += " AND document->>'outcome' = " + bind(ServerOutcomeName(*filter.outcome));
        }
    }
    // The reader takes only the first column. The other two are there so that the outer query of
    // the limited form can sort by them.
    const std::string select = "SELECT document::text, start_time, calibration_id FROM trevalon.calibration_documents";
    // The id breaks ties, so calibrations with the same start time come in a stable order.
    if (!filter.limit) return select + where + " ORDER BY start_time, calibration_id";
    // The inner query picks from the newest end and the outer one turns the pick round: with
    // starts 1, 2, 3 and a limit of 2 it picks 3, 2 and returns 2, 3.
    return "SELECT document FROM (" + select + where + " ORDER BY start_time DESC, calibration_id DESC LIMIT " +
           bind(std::to_string(*filter.limit)) + ") newest ORDER BY start_time, calibration_id";
}

ReadResult Failed(const ServerError& error) { return {false, error.message}; }

}  // namespace

std::unique_ptr<PostgresRecord> PostgresRecord::Open(const std::string& connection, ServerError* error) {
    // The schema is not looked at here, because Setup needs a connection to a server that has no
    // shared record yet.
    auto opened = ServerConnection::Open(connection, error);
    if (!opened) return nullptr;
    return std::unique_ptr<PostgresRecord>(new PostgresRecord(std::move(opened)));
}

bool PostgresRecord::Setup(ServerError* error) {
    // Cleared before the script runs, so the next read asks for the version again even when the
    // script fails.
    schemaChecked_ = false;
    return connection_->RunScript(SchemaScript(), error);
}

// The server's objects are this program's contract by name (forward_calibrations(jsonb),
// calibration_documents): a later schema keeps them or adds new names, so a newer schema serves an
// older program, and one without them has had no set-up.
bool PostgresRecord::CheckSchema(ServerError* error) {
    // Asked at most once per object after a success; a failed check is repeated on the next call.
    if (schemaChecked_) return true;
    int version = 0;
    ServerError failure;
    // An empty table gives 0 through coalesce, which the test below reports as too old.
    const bool read = connection_->Run("SELECT coalesce(max(version), 0) FROM trevalon.schema_steps", {},
                                       [&](const ServerRow& row) {
                                           version = row[0] ? std::atoi(row[0]) : 0;
                                           return true;
                                       },
                                       &failure);
    // NoSharedRecord also rewrites the message when it returns true. Other failures, such as a
    // timeout, leave here with their own text.
    if (!read && !NoSharedRecord(&failure)) {
        if (error) *error = failure;
        return false;
    }
    // Without a read, the record is missing; with one, the version is too low. Version 0 against 1
    // is refused, version 2 passes.
    if (!read || version < kSchemaVersion) {
        if (error) {
            *error = failure;
            error->message = read ? "the shared record is at schema version " + std::to_string(version) +
                                        ", older than this program's (" + std::to_string(kSchemaVersion) +
                                        "): trevalon-cal server setup brings it up to date"
                                  : failure.message;
        }
        return false;
    }
    schemaChecked_ = true;
    return true;
}

bool PostgresRecord::Forward(const std::vector<const calibration::CalibrationResult*>& batch, ForwardReport* report,
                             ServerError* error) {
    // No check of the schema first: the command waits for one statement only. A server without the
    // shared record says so in the forward's own error.
    std::string documents = "[";
    // The whole batch becomes one array in one parameter, so one statement carries it and it
    // succeeds or fails as a unit. An empty batch sends "[]".
    for (const calibration::CalibrationResult* result : batch) {
        // A size of 1 means only the opening bracket is there, so the first document gets no
        // comma.
        if (documents.size() > 1) documents += ',';
        documents += DocumentOf(*result);
    }
    documents += ']';
    // Counted apart first: a batch that fails reports nothing delivered.
    ForwardReport answered;
    const bool ok = connection_->Run(kForward, {documents},
                                     [&](const ServerRow& row) {
                                         const std::string id = row[0] ? row[0] : "";
                                         const std::string result = row[1] ? row[1] : "";
                                         if (result == "not_yours") {
                                             // A refused row does not fail the batch. The visitor
                                             // returns true to go on, since false would end the
                                             // connection.
                                             answered.notYours.push_back(id);
                                             return true;
                                         }
                                         if (result == "added") ++answered.added;
                                         if (result == "completed") ++answered.completed;
                                         if (result == "kept") ++answered.kept;
                                         answered.delivered.push_back(id);
                                         return true;
                                     },
                                     error);
    if (!ok) {
        if (error) NoSharedRecord(error);
        return false;
    }
    if (report) {
        // Added to what the report holds, never reset, so a caller can pass the same report for
        // several batches and read the totals.
        report->added += answered.added;
        report->completed += answered.completed;
        report->kept += answered.kept;
        report->delivered.insert(report->delivered.end(), answered.delivered.begin(), answered.delivered.end());
        report->notYours.insert(report->notYours.end(), answered.notYours.begin(), answered.notYours.end());
    }
    return true;
}

KeepResult PostgresRecord::Keep(calibration::CalibrationResult* result) {
    ForwardReport report;
    ServerError error;
    if (!Forward({result}, &report, &error)) return {KeepStatus::kFailed, error.message};
    // Forward succeeds even when the server refuses the row, so the refusal has to be looked for
    // in the report.
    if (!report.notYours.empty()) {
        return {KeepStatus::kFailed, "calibration " + result->calibrationId +
                                         " is on the server already, forwarded by another station's login"};
    }
    return {KeepStatus::kKept, {}};
}

ReadResult PostgresRecord::Rows(const RowFilter& filter,
                                const std::function<bool(const calibration::CalibrationResult&)>& visit) {
    ServerError error;
    if (!CheckSchema(&error)) return Failed(error);
    std::vector<std::string> parameters;
    const std::string query = RowsQuery(filter, &parameters);
    // A long history streams for longer than a statement's bound; the server's silence is still bounded.
    if (!connection_->Run("SET statement_timeout = 0", {}, {}, &error)) return Failed(error);
    std::string unreadable;
    const bool ok = connection_->Run(query, parameters,
                                     [&](const ServerRow& row) {
                                         auto result = ResultOfDocument(row[0] ? row[0] : "", &unreadable);
                                         // Stops at the first document that cannot be read; the
                                         // reason is left in unreadable.
                                         if (!result) return false;
                                         return visit(*result);
                                     },
                                     &error);
    // Tested before ok, because Run returns true when the visitor stops it: without this an
    // unreadable document would pass for a complete read.
    if (!unreadable.empty()) return {false, unreadable};
    if (!ok) return Failed(error);
    // After an early stop the connection is no longer usable and there is no session left to give
    // the bound back to.
    if (connection_->Usable() &&
        !connection_->Run("SET statement_timeout = " + std::to_string(kStatementTimeoutMs), {}, {}, &error)) {
        return Failed(error);
    }
    return {true, {}};
}

ReadResult PostgresRecord::LastOfUnit(const std::string& unit, std::optional<calibration::CalibrationResult>* last) {
    // Cleared first, so a unit without calibrations gives a successful result and an empty last.
    last->reset();
    RowFilter filter;
    filter.unit = unit;
    filter.limit = 1;
    return Rows(filter, [&](const calibration::CalibrationResult& result) {
        *last = result;
        // True although one row is all that can come: false would count as an early stop and cost
        // the connection.
        return true;
    });
}

}  // namespace record::postgres
