// Where the shared record's server is, for a station: a libpq connection string or service name
// ("service=trevalon"), from the first of
//   --server VALUE, the TREVALON_SERVER variable, the station's configuration file
//   ($XDG_CONFIG_HOME/trevalon/cal.toml, else ~/.config/trevalon/cal.toml; then
//   /etc/trevalon/cal.toml), whose [server] table's `connection` key names it.
// No password belongs in any of them (server_connection.h refuses one).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace record::postgres {

struct ServerLocation {
    std::string connection;
    std::string source;  // "--server", "TREVALON_SERVER", or the configuration file's path
};

struct LocationResult {
    std::optional<ServerLocation> location;  // none: nothing names a server
    std::string error;                       // a configuration file that cannot be read, and why
    bool ok() const { return error.empty(); }
};

// The station's configuration files, in the order they are read (the first that exists counts).
std::vector<std::string> StationConfigurationFiles();

// option: --server's value, or nothing when not given. environment: TREVALON_SERVER's.
LocationResult FindServer(const std::optional<std::string>& option, const std::optional<std::string>& environment,
                          const std::vector<std::string>& configurationFiles);
// From the command line's option, this process's environment and the station's files.
LocationResult FindServer(const std::optional<std::string>& option);

}  // namespace record::postgres
