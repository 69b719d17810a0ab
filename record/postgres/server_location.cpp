/*
 * Decides which connection string a station uses: the option, then the environment variable, then
 * the first configuration file that opens. The one-argument FindServer collects the process's
 * environment and the file list and passes them to the other one, which makes the choice. An empty
 * result without an error means that nothing names a server.
 */
#include "record/postgres/server_location.h"

#include <fstream>
#include <toml++/toml.h>

#include "platform/environment.h"

namespace record::postgres {
namespace {

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

LocationResult FromFile(const std::string& path) {
    toml::table table;
    try {
        table = toml::parse_file(path);
    } catch (const toml::parse_error& failure) {
        return {std::nullopt, path + ":" + std::to_string(failure.source().begin.line) + ": " +
                                  std::string(failure.description())};
    }
    // A missing [server] table gives an empty view here and does not throw.
    const toml::node_view<toml::node> connection = table["server"]["connection"];
    if (!connection) return {};  // the file says nothing of a server
    const std::optional<std::string> value = connection.value<std::string>();
    // Also catches a value of another type: connection = 5 is an error, not an absent setting.
    if (!value || value->empty()) {
        return {std::nullopt, path + ": [server] connection must be a libpq connection string or \"service=NAME\""};
    }
    return {ServerLocation{*value, path}, {}};
}

}  // namespace

std::vector<std::string> StationConfigurationFiles() {
    std::vector<std::string> files;
    const auto configHome = platform::GetEnvironmentVariable("XDG_CONFIG_HOME");
    const auto home = platform::GetEnvironmentVariable("HOME");
    // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
    if (configHome && !configHome->empty() && configHome->front() == '/') {
        // HOME is not consulted once this path is taken, even if the file does not exist.
        files.push_back(*configHome + "/trevalon/cal.toml");
    } else if (home && !home->empty()) {
        files.push_back(*home + "/.config/trevalon/cal.toml");
    }
    files.push_back("/etc/trevalon/cal.toml");
    return files;
}

LocationResult FindServer(const std::optional<std::string>& option, const std::optional<std::string>& environment,
                          const std::vector<std::string>& configurationFiles) {
    // An option given but empty is an error, while an empty variable below counts as not set.
    if (option) {
        if (option->empty()) return {std::nullopt, "--server needs a connection string or \"service=NAME\""};
        return {ServerLocation{*option, "--server"}, {}};
    }
    if (environment && !environment->empty()) return {ServerLocation{*environment, "TREVALON_SERVER"}, {}};
    for (const std::string& path : configurationFiles) {
        // The first file found settles it: if it names no server, later files are not tried.
        if (Exists(path)) return FromFile(path);
    }
    return {};
}

LocationResult FindServer(const std::optional<std::string>& option) {
    return FindServer(option, platform::GetEnvironmentVariable("TREVALON_SERVER"), StationConfigurationFiles());
}

}  // namespace record::postgres
