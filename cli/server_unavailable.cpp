// The shared record's commands in a build without libpq (Windows): they say where a record is
// forwarded from instead.
#include "cli/exit_codes.h"
#include "cli/server_commands.h"

namespace cal {
namespace {

// Each command that returns a status ends here with kExitUsage, before any record is opened or
// option checked beyond --json. The message goes to the error stream in both modes, and --json
// adds the same text as an object.
int Unavailable(Console& console, const Options& options, const char* command) {
    const std::string what =
        "this build has no shared record: forward this station's record with `trevalon-cal sync --from FILE` on a "
        "Linux host";
    PrintError(console.err, what);
    if (options.json)
        console.out << Dump(Json{{"schema_version", record::kJsonSchemaVersion}, {"command", command},
                                 {"exit_code", kExitUsage}, {"error", what}})
                    << "\n";
    return kExitUsage;
}

}  // namespace

int Sync(Console& console, const Options& options) { return Unavailable(console, options, "sync"); }
int Status(Console& console, const Options& options) { return Unavailable(console, options, "status"); }
int ServerSetup(Console& console, const Options& options) { return Unavailable(console, options, "server setup"); }
int SharedHistory(Console& console, const Options& options) { return Unavailable(console, options, "history"); }
// Does nothing, so a command that has just stored its row gets no warning, and its JSON gains no
// "server" member.
void ForwardAfterCommand(Console&, const Options&, record::SqliteRecord&, Json*) {}

}  // namespace cal
