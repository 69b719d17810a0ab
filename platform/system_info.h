// What a program run says about where and when it runs: the station's name, the wall-clock time in
// UTC, the user's data folder, whether a standard stream is a terminal. For records that outlive
// the run (the calibration log); the device's timing rules use platform/clock.h, never this.
#pragma once

#include <string>

namespace platform {

// The computer's host name; empty when the system gives none.
std::string HostName();

// The current wall-clock time in UTC as ISO 8601 with seconds, e.g. "2026-12-15T19:54:30Z".
std::string UtcTimestamp();
// The same with milliseconds, e.g. "2026-12-15T19:54:30.125Z".
std::string UtcTimestampMs();

// Where a program keeps its user's data: $XDG_DATA_HOME, else ~/.local/share (Linux);
// %LOCALAPPDATA% (Windows). Empty when none can be found.
std::string UserDataFolder();

// The separator of path components on this system.
char PathSeparator();

// Creates the folder and any missing parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);

enum class StandardStream { kOutput, kError };
// True when the stream goes to a terminal (a console) rather than a file or a pipe.
bool IsTerminal(StandardStream stream);

}  // namespace platform
