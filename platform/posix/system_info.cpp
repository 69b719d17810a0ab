/*
 * Answers questions about the host, the clock, the user's data folder and the standard streams
 * with direct POSIX calls. The string functions report failure as an empty string, and nothing is
 * cached between calls.
 */
#include "platform/system_info.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/environment.h"

namespace platform {

std::string HostName() {
    // Zero-filled and passed one byte short, so the name is terminated even if it was cut.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc) == nullptr) return {};
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string UtcTimestampMs() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return {};
    std::tm utc{};
    if (::gmtime_r(&now.tv_sec, &utc) == nullptr) return {};
    char seconds[32] = {};
    std::strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[48] = {};
    // The division cuts rather than rounds: 7900000 ns gives ".007".
    std::snprintf(text, sizeof text, "%s.%03ldZ", seconds, static_cast<long>(now.tv_nsec / 1000000));
    return text;
}

std::string UserDataFolder() {
    if (auto data = GetEnvironmentVariable("XDG_DATA_HOME"); data && !data->empty()) return *data;
    if (auto home = GetEnvironmentVariable("HOME"); home && !home->empty())
        return *home + "/.local/share";
    return {};
}

char PathSeparator() { return '/'; }

bool CreateFolders(const std::string& path) {
    if (path.empty()) return false;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b".
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also what mkdir gives for a plain file, so the final path is checked to be a
    // directory.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsTerminal(StandardStream stream) {
    return ::isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace platform
