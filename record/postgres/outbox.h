// Store and forward: the station's own record is the outbox of the shared record. Every calibration
// is kept there first; what the shared record lacks (record/sqlite/sqlite_record.h: Waiting) is
// forwarded in batches, each one transaction on the server, and marked in the station's record once
// the server has it. A kill or a lost connection between the two only sends a batch again, which
// changes nothing on the server: every calibration reaches it once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/postgres/postgres_record.h"
#include "record/sqlite/sqlite_record.h"

namespace record::postgres {

struct ForwardOutcome {
    bool ok = false;          // every batch asked for went through (the server may still refuse rows)
    std::string error;        // why not
    bool serverFailed = false;  // the server could not be reached, timed out or refused a batch
    ForwardReport report;     // what the server made of the rows
    std::int64_t waiting = 0; // rows still waiting afterwards
};

// Forwards the waiting rows, oldest first, kBatchRows per transaction, at most maxBatches batches
// (0: until none wait). progress, when given, hears the rows forwarded so far and how many waited.
// A row the server says is another login's is not marked: it keeps waiting, and the outcome says so.
ForwardOutcome ForwardWaiting(SqliteRecord& local, PostgresRecord& server, std::size_t maxBatches,
                              const std::function<void(std::int64_t forwarded, std::int64_t total)>& progress = {});

}  // namespace record::postgres
