/*
 * Answers questions about the machine and the process's surroundings, and creates folders, through
 * the wide Windows calls with UTF-8 text on the outside. The functions share no state and can be
 * called in any order. Where a Windows call fails, the result is an empty string or false.
 */
#include "platform/system_info.h"

#include <cstdio>

#include "platform/environment.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

#undef GetEnvironmentVariable

namespace platform {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length)) return {};
    return Utf16ToUtf8(win32::FromWide(name, length));
}

std::string UtcTimestamp() {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    char text[32] = {};
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth,
                  utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
    return text;
}

std::string UtcTimestampMs() {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    char text[40] = {};
    // The zero padding keeps the width fixed, 7 ms giving ".007Z", so the texts sort in order of
    // time.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth,
                  utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
    return text;
}

std::string UserDataFolder() {
    // With the Windows macro of this name removed above, the call reaches the platform's own
    // function. An unset and an empty variable both give an empty result.
    if (auto local = GetEnvironmentVariable("LOCALAPPDATA"); local && !local->empty()) return *local;
    return {};
}

char PathSeparator() { return '\\'; }

// Creates each prefix that ends before a separator, then the whole path: for C:\a\b it skips "C:",
// then makes C:\a and C:\a\b. Starting at 1 keeps a leading separator from yielding an empty part.
bool CreateFolders(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '\\' && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive
        const std::wstring wide = win32::ToWide(Utf8ToUtf16(part));
        if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    // ERROR_ALREADY_EXISTS is also reported when a file has the name, so only this check proves
    // that the path is a folder.
    const DWORD attributes = ::GetFileAttributesW(win32::ToWide(Utf8ToUtf16(path)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsTerminal(StandardStream stream) {
    const HANDLE handle =
        ::GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // The NUL device is a character device too; only a console has a console mode.
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform
