/*
 * Runs statements over libpq's non-blocking interface, so that this code does its waiting in
 * platform::WaitForSocket with a time limit. Open polls the connection until it is ready; after
 * that Run and RunScript send a statement, Flush pushes it out, and Finish collects the results
 * with AwaitInput waiting before each one. The handle's broken flag ties the calls together: it is
 * set when an exchange ends without an answer from the server or a reader stops early, and Usable
 * then turns later calls away.
 */
#include "record/postgres/server_connection.h"

#include <libpq-fe.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/socket_wait.h"

namespace record::postgres {
namespace {

// The server's own bound on a statement, matching the client's, so a statement the client gave
// up on does not run on.
const char* const kServerOptions = "-c statement_timeout=5000 -c idle_in_transaction_session_timeout=10000";

// A null error is allowed and drops the report. Otherwise all three fields are overwritten, so no
// SQLSTATE of an earlier failure stays behind; Run relies on that when it decides whether to keep
// the connection.
void SetError(ServerError* error, std::string message, std::string sqlState = {}, bool timedOut = false) {
    if (!error) return;
    // libpq ends its messages with a newline and puts a hint on a line of its own: one line here.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // Joins the remaining lines, with the indent of each: "ERROR: a\n  HINT: b" becomes "ERROR: a;
    // HINT: b".
    for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at)) {
        std::size_t end = at + 1;
        while (end < message.size() && (message[end] == '\t' || message[end] == ' ')) ++end;
        message.replace(at, end - at, "; ");
    }
    error->message = std::move(message);
    error->sqlState = std::move(sqlState);
    error->timedOut = timedOut;
}

std::uint32_t Remaining(std::uint32_t start, std::uint32_t bound) {
    // Unsigned subtraction stays right when the 32-bit tick count wraps: from 4294967000 to 200 is
    // 496 ms, which leaves 2504 of 3000.
    const std::uint32_t spent = platform::GetTickCount() - start;
    return spent >= bound ? 0 : bound - spent;
}

// Owns the option array, so each return from CheckConnectionString frees it.
struct ParsedOptions {
    PQconninfoOption* options = nullptr;
    ~ParsedOptions() {
        if (options) PQconninfoFree(options);
    }
};

}  // namespace

// Defined here and only declared in the header, which keeps libpq's header away from the code that
// includes ours. The destructor also closes a connection that never got ready, so Open can simply
// return on failure.
struct ServerConnection::Handle {
    PGconn* connection = nullptr;
    bool broken = false;
    ~Handle() {
        if (connection) PQfinish(connection);
    }
};

std::string CheckConnectionString(const std::string& connection) {
    if (connection.empty()) return "the server's connection string is empty";
    char* message = nullptr;
    ParsedOptions parsed;
    // Only parses the string: nothing is connected, and passwords from a service file or ~/.pgpass
    // do not show up in the result.
    parsed.options = PQconninfoParse(connection.c_str(), &message);
    if (!parsed.options) {
        // libpq's message quotes the string, which may hold a secret.
        if (message) PQfreemem(message);
        return "the server's connection string is not a libpq connection string";
    }
    // The array ends with an entry whose keyword is null. An option that the string does not set
    // has a null value, so val is tested before it is read.
    for (const PQconninfoOption* option = parsed.options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val) {
            return "the server's connection string holds a password: keep it in ~/.pgpass or a service "
                   "file (or use a client certificate) instead";
        }
    }
    return {};
}

std::unique_ptr<ServerConnection> ServerConnection::Open(const std::string& connection, ServerError* error) {
    // Refused before any network traffic, and the reason never quotes the string.
    const std::string refusal = CheckConnectionString(connection);
    if (!refusal.empty()) {
        SetError(error, refusal);
        return nullptr;
    }
    // The string first (expanded), then what this program sets over it.
    const char* keys[] = {"dbname", "options", "fallback_application_name", nullptr};
    // The 1 passed below lets libpq expand dbname as a whole connection string. Later keys win
    // over it, so kServerOptions replaces any options in the string and the server's time limits
    // hold. The application name is only a fallback: one given in the string stays.
    const char* values[] = {connection.c_str(), kServerOptions, "trevalon-cal", nullptr};
    auto handle = std::make_unique<Handle>();
    handle->connection = PQconnectStartParams(keys, values, 1);
    if (!handle->connection) {
        SetError(error, "out of memory connecting to the server");
        return nullptr;
    }
    // Taken once, so the limit covers the whole connection attempt and not each round of it.
    const std::uint32_t start = platform::GetTickCount();
    // libpq expects the first wait to be for writing, before PQconnectPoll has been called at all.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    // An attempt that failed at the start goes through the loop's own failure branch, which
    // reports libpq's reason.
    if (PQstatus(handle->connection) == CONNECTION_BAD) state = PGRES_POLLING_FAILED;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            SetError(error, PQerrorMessage(handle->connection));
            return nullptr;
        }
        // After 1200 ms of earlier rounds, 1800 of the 3000 are left for this wait.
        const std::uint32_t left = Remaining(start, kConnectTimeoutMs);
        const auto direction = state == PGRES_POLLING_READING ? platform::SocketDirection::kRead
                                                              : platform::SocketDirection::kWrite;
        // The socket is asked for anew in each round, since libpq may open another one between
        // polls. With no time left there is no wait at all.
        const platform::SocketWait waited =
            left == 0 ? platform::SocketWait::kTimedOut
                      : platform::WaitForSocket(PQsocket(handle->connection), direction, left);
        if (waited == platform::SocketWait::kTimedOut) {
            SetError(error, "the server did not answer within " + std::to_string(kConnectTimeoutMs / 1000) +
                                " s of connecting", {}, true);
            return nullptr;
        }
        if (waited == platform::SocketWait::kFailed) {
            SetError(error, "the connection to the server failed");
            return nullptr;
        }
        state = PQconnectPoll(handle->connection);
    }
    // The server's notices (a set-up run again) are not this program's to print.
    PQsetNoticeProcessor(handle->connection, [](void*, const char*) {}, nullptr);
    // From here PQflush returns instead of blocking when the socket is full; the time limit in
    // Flush depends on it.
    if (PQsetnonblocking(handle->connection, 1) != 0) {
        SetError(error, PQerrorMessage(handle->connection));
        return nullptr;
    }
    return std::unique_ptr<ServerConnection>(new ServerConnection(std::move(handle)));
}

ServerConnection::ServerConnection(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
    PGconn* connection = handle_->connection;
    const char* host = PQhost(connection);
    const std::string hostText = host ? host : "";
    // Put together once while connected, so Describe still answers after the connection is lost.
    description_ = std::string(PQuser(connection)) + "@" + hostText + ":" + PQport(connection) + "/" +
                   PQdb(connection);
}

ServerConnection::~ServerConnection() = default;

bool ServerConnection::Usable() const {
    // libpq does not know that this side gave up waiting, so its own status is not enough and the
    // flag is needed too.
    return !handle_->broken && PQstatus(handle_->connection) == CONNECTION_OK;
}

bool ServerConnection::Flush(ServerError* error) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        // 0 means all sent, a negative value a failure, and 1 that data is still waiting in
        // libpq's buffer.
        const int flushed = PQflush(handle_->connection);
        if (flushed == 0) return true;
        if (flushed < 0) {
            SetError(error, PQerrorMessage(handle_->connection));
            return false;
        }
        // Not all sent: the server reads slowly (or sends first; read what it sent).
        const std::uint32_t left = Remaining(start, kStatementTimeoutMs);
        if (left == 0 || platform::WaitForSocket(PQsocket(handle_->connection), platform::SocketDirection::kWrite,
                                                 left) == platform::SocketWait::kTimedOut) {
            SetError(error, "the server took no more of the statement for " +
                                std::to_string(kStatementTimeoutMs / 1000) + " s", {}, true);
            return false;
        }
        // Input is read even while sending: a server blocked on its own output would not go on
        // reading ours, and both sides would wait.
        if (PQconsumeInput(handle_->connection) == 0) {
            SetError(error, PQerrorMessage(handle_->connection));
            return false;
        }
    }
}

// Waits until libpq has a whole result (or row) to give, the server silent at most the bound.
bool ServerConnection::AwaitInput(ServerError* error) {
    // Unlike in Flush, each wait gets the full limit again. A long result may take minutes as long
    // as no gap reaches 5 s.
    while (PQisBusy(handle_->connection)) {
        const platform::SocketWait waited = platform::WaitForSocket(
            PQsocket(handle_->connection), platform::SocketDirection::kRead, kStatementTimeoutMs);
        if (waited == platform::SocketWait::kTimedOut) {
            SetError(error, "the server did not answer within " + std::to_string(kStatementTimeoutMs / 1000) + " s",
                     {}, true);
            return false;
        }
        if (waited == platform::SocketWait::kFailed || PQconsumeInput(handle_->connection) == 0) {
            SetError(error, PQerrorMessage(handle_->connection));
            return false;
        }
    }
    return true;
}

bool ServerConnection::Finish(const std::function<bool(const ServerRow&)>& visit, ServerError* error) {
    bool ok = true;
    bool stopped = false;
    ServerRow row;
    for (;;) {
        // Returns with results still unread. The error then has no SQLSTATE, so the caller marks
        // the connection broken.
        if (!AwaitInput(error)) return false;
        PGresult* result = PQgetResult(handle_->connection);
        // Null marks the end of the command. libpq takes no new command before that, so the loop
        // goes on even after an error result.
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result);
        // In single-row mode each row is a result of its own, followed by an empty
        // PGRES_TUPLES_OK; the loop below copes with one row, none or many.
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            const int fields = PQnfields(result);
            for (int tuple = 0; tuple < PQntuples(result) && !stopped; ++tuple) {
                // Resets all fields to null, so a null column does not keep the previous row's
                // pointer. The pointers belong to the result and die at PQclear, so visit must
                // copy what it wants to keep.
                row.assign(static_cast<std::size_t>(fields), nullptr);
                for (int field = 0; field < fields; ++field) {
                    if (!PQgetisnull(result, tuple, field)) row[field] = PQgetvalue(result, tuple, field);
                }
                if (visit && !visit(row)) stopped = true;
            }
        } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
            // Only the first error is reported. One without an SQLSTATE came from libpq itself.
            if (ok) {
                const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                SetError(error, PQresultErrorMessage(result), state ? state : "");
            }
            ok = false;
        }
        PQclear(result);
        if (stopped) {
            // The rest of the result would have to be read first; the connection goes instead.
            handle_->broken = true;
            // Stopping is the reader's choice and not a failure, so ok is still true unless an
            // error came before.
            return ok;
        }
    }
    return ok;
}

bool ServerConnection::Run(const std::string& sql, const std::vector<std::string>& parameters,
                           const std::function<bool(const ServerRow&)>& visit, ServerError* error) {
    if (!Usable()) {
        SetError(error, "the connection to the server was lost");
        return false;
    }
    // Holds pointers into the caller's strings, which outlive the call. They are passed as
    // zero-terminated text, and the server works out the types from the statement.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
    if (!PQsendQueryParams(handle_->connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        SetError(error, PQerrorMessage(handle_->connection));
        handle_->broken = true;
        return false;
    }
    // Rows as they come: a reader's memory does not grow with the result.
    PQsetSingleRowMode(handle_->connection);
    const bool ok = Flush(error) && Finish(visit, error);
    // With an SQLSTATE the server answered and the exchange was read to its end, so the connection
    // can go on: after "42P01" it stays, after a timeout it goes. Without an error object the two
    // cannot be told apart and the connection is given up, so pass one to keep it.
    if (!ok && (error == nullptr || error->sqlState.empty())) handle_->broken = true;
    return ok;
}

bool ServerConnection::RunScript(const std::string& sql, ServerError* error) {
    if (!Usable()) {
        SetError(error, "the connection to the server was lost");
        return false;
    }
    // Run's call takes a single statement; this one takes several in one string, and Finish then
    // reads a result for each.
    if (!PQsendQuery(handle_->connection, sql.c_str())) {
        SetError(error, PQerrorMessage(handle_->connection));
        handle_->broken = true;
        return false;
    }
    // No visitor: rows that the script's statements return are discarded.
    const bool ok = Flush(error) && Finish({}, error);
    if (!ok && (error == nullptr || error->sqlState.empty())) handle_->broken = true;
    return ok;
}

}  // namespace record::postgres
