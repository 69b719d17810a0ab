// The process's own environment block (GetEnvironmentVariableW), not a C runtime's copy of it: a
// program and a DLL linked with separate runtimes then see the same variables. Names and values are
// UTF-8 both ways; a value holding a lone surrogate keeps it (not UTF-8), for the caller to refuse.
#include "platform/environment.h"

#include <vector>

#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

// windows.h maps these names to its own functions; ours are defined here.
#undef GetEnvironmentVariable
#undef SetEnvironmentVariable

namespace platform {

std::optional<std::string> GetEnvironmentVariable(const char* name) {
    const std::wstring wideName = win32::ToWide(Utf8ToUtf16(name));
    const DWORD needed = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::vector<wchar_t> value(needed, 0);
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length >= needed) return std::nullopt;
    return Utf16ToUtf8KeepingLoneSurrogates(win32::FromWide(value.data(), length));
}

bool SetEnvironmentVariable(const char* name, const char* value) {
    const std::wstring wideName = win32::ToWide(Utf8ToUtf16(name));
    if (value == nullptr) return ::SetEnvironmentVariableW(wideName.c_str(), nullptr) != 0;
    return ::SetEnvironmentVariableW(wideName.c_str(), win32::ToWide(Utf8ToUtf16(value)).c_str()) != 0;
}

std::string UserDecimalSeparator() {
    wchar_t separator[8] = {};
    const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    if (length <= 1) return ".";
    return Utf16ToUtf8(win32::FromWide(separator, static_cast<std::size_t>(length - 1)));
}

}  // namespace platform
