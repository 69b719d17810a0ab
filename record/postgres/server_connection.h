// One connection to the shared record's PostgreSQL server through libpq, every wait bounded: the
// connection within kConnectTimeoutMs, each statement's answer within kStatementTimeoutMs (the server
// ends a statement that runs longer; the connection is dropped when the server sends nothing for that
// long). A connection string that holds a password is refused: passwords stay where libpq keeps them
// (~/.pgpass, a service file, a client certificate), never on a command line or in a message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace record::postgres {

constexpr std::uint32_t kConnectTimeoutMs = 3000;
constexpr std::uint32_t kStatementTimeoutMs = 5000;

// What a failed exchange leaves: libpq's or the server's text, and the server's SQLSTATE when it
// answered with an error ("42501": not permitted).
struct ServerError {
    std::string message;
    std::string sqlState;
    bool timedOut = false;
};

// One row of a result, as text; a null field is nullptr.
using ServerRow = std::vector<const char*>;

class ServerConnection {
public:
    // Connects to the server a libpq connection string (or "service=NAME") names.
    static std::unique_ptr<ServerConnection> Open(const std::string& connection, ServerError* error);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Runs one statement with text parameters (each statement its own transaction unless inside
    // BEGIN ... COMMIT), handing the rows to visit one at a time as they arrive; visit returns false
    // to stop (the connection is then dropped: libpq has no bounded way to end a result early).
    bool Run(const std::string& sql, const std::vector<std::string>& parameters,
             const std::function<bool(const ServerRow&)>& visit, ServerError* error);
    // Runs a script of statements without parameters (the schema).
    bool RunScript(const std::string& sql, ServerError* error);

    // "user@host:port/database": where the connection went, without any secret.
    const std::string& Describe() const { return description_; }
    // False once an exchange timed out or the server went away: every later call fails at once.
    bool Usable() const;

private:
    struct Handle;
    explicit ServerConnection(std::unique_ptr<Handle> handle);
    bool Finish(const std::function<bool(const ServerRow&)>& visit, ServerError* error);
    bool Flush(ServerError* error);
    bool AwaitInput(ServerError* error);
    std::unique_ptr<Handle> handle_;
    std::string description_;
};

// Checks a connection string before it is used: "" when it may be used, else why not (never
// quoting the string). Holding a password is refused.
std::string CheckConnectionString(const std::string& connection);

}  // namespace record::postgres
