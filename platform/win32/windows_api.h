// The Windows headers as the backend includes them, and conversions between our UTF-16 strings
// (char16_t) and the API's wchar_t, which is 16 bits on Windows too.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// winnt.h makes YieldProcessor a macro, which would rewrite our own function of that name.
#undef YieldProcessor

#include <string>
#include <string_view>

namespace platform {
namespace win32 {

// Keeps the calling thread's last error across cleanup calls that may set it (closing handles,
// writing debug lines), which run between a failure and the return that reports it.
class LastErrorKept {
public:
    LastErrorKept() : error_(::GetLastError()) {}
    ~LastErrorKept() { ::SetLastError(error_); }
    LastErrorKept(const LastErrorKept&) = delete;
    LastErrorKept& operator=(const LastErrorKept&) = delete;

private:
    DWORD error_;
};

inline std::wstring ToWide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
    return std::u16string(text, text + length);
}

inline std::u16string FromWide(const wchar_t* text) { return FromWide(text, wcslen(text)); }

}  // namespace win32
}  // namespace platform
