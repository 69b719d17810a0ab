// trevalon-cal's side of the shared record (record/postgres/): where the server is (--server,
// TREVALON_SERVER, the station's configuration file), sync, status, server setup, history --server,
// and the forward after each command's final row. A build without the shared record (Windows)
// says so; a Windows station's record is forwarded by `sync --from FILE` on a Linux host.
#pragma once

#include "cli/arguments.h"
#include "cli/cal_commands.h"
#include "cli/output.h"
#include "record/sqlite/sqlite_record.h"

namespace cal {

int Sync(Console& console, const Options& options);
int Status(Console& console, const Options& options);
int ServerSetup(Console& console, const Options& options);
int SharedHistory(Console& console, const Options& options);

// After a command's row is final: forwards one batch of what the server lacks, within the
// connection's bounds, never changing the command's exit status. When a server is named, adds
// "server" to the command's JSON; says "not forwarded yet (N waiting)" when rows remain.
void ForwardAfterCommand(Console& console, const Options& options, record::SqliteRecord& local, Json* extra);

}  // namespace cal
