// The shared record on a PostgreSQL server (record/postgres/schema.sql): every station's
// calibrations in one place, each row known by its calibration id. A station forwards what its own
// record holds; readers see every station's rows.
//
// What it promises, beyond the record's interface:
// - Forward sends a batch in one transaction: after a failure (the server gone, killed, a timeout)
//   the server holds all of the batch or none of it. Forwarding a row again changes nothing once the
//   server's row is final; a row forwarded "in progress" is completed by a later final state, never
//   the other way round (the server's function decides, not this program).
// - Every wait is bounded (server_connection.h: the connection 3 s, each statement 5 s).
// - A station's login may do nothing else on the server: no update of a final row, no delete, no
//   row of another login's; the server refuses them.
// - Keep is Forward of one row: kKept when the server holds that state or a final one; kFailed
//   otherwise (the server cannot be reached, or the id is another login's).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "record/calibration_record.h"
#include "record/postgres/server_connection.h"

namespace record::postgres {

// What the server made of a forwarded batch, row by row.
struct ForwardReport {
    std::size_t added = 0;      // new on the server
    std::size_t completed = 0;  // the server's in-progress row now holds the state sent
    std::size_t kept = 0;       // the server's row was final already
    std::vector<std::string> delivered;    // the ids of all three: the server needs nothing more of them
    std::vector<std::string> notYours;     // ids another login forwarded first: nothing changed
};

class PostgresRecord : public CalibrationRecord {
public:
    // Rows per transaction when a backlog is forwarded.
    static constexpr std::size_t kBatchRows = 500;

    // Connects (bounded) to the server a libpq connection string or service names.
    static std::unique_ptr<PostgresRecord> Open(const std::string& connection, ServerError* error);

    const std::string& Name() const override { return connection_->Describe(); }
    KeepResult Keep(calibration::CalibrationResult* result) override;
    ReadResult LastOfUnit(const std::string& unit, std::optional<calibration::CalibrationResult>* last) override;
    ReadResult Rows(const RowFilter& filter,
                    const std::function<bool(const calibration::CalibrationResult&)>& visit) override;

    // Creates the shared record, or moves it forward to this program's schema, with its two roles
    // (as the database's owner; again changes nothing).
    bool Setup(ServerError* error);
    // Forwards the rows in one transaction (at most kBatchRows make sense in one).
    bool Forward(const std::vector<const calibration::CalibrationResult*>& batch, ForwardReport* report,
                 ServerError* error);

    // The schema's SQL, as shipped in record/postgres/schema.sql.
    static const char* SchemaScript();

private:
    explicit PostgresRecord(std::unique_ptr<ServerConnection> connection) : connection_(std::move(connection)) {}
    bool CheckSchema(ServerError* error);
    std::unique_ptr<ServerConnection> connection_;
    bool schemaChecked_ = false;
};

}  // namespace record::postgres
