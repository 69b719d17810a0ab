/*
 * Asks Windows for its own message text for an error code and returns it as UTF-16; when the
 * system has none, text stays as it was.
 */
#include "platform/error_text.h"

#include <windows.h>

namespace platform {

bool SystemErrorText(Dword code, std::u16string* text) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0,
        nullptr);
    if (length == 0 || buffer == nullptr) return false;
    // Copied by length, straight from wchar_t, which is 16 bits here.
    text->assign(reinterpret_cast<const char16_t*>(buffer), length);
    LocalFree(buffer);
    return true;
}

}  // namespace platform
