// HKEY_LOCAL_MACHINE through the registry API.
#include "platform/registry.h"

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// Key names have at most 255 characters; one more for the terminator.
constexpr DWORD kMaxKeyName = 257;
constexpr DWORD kValueBytes = 512;

// Owns the open handle it is given: the destructor closes it, so a key must be wrapped only once
// and only after a successful open, as OpenLocalMachine does.
class Win32Key : public RegistryKey {
public:
    explicit Win32Key(HKEY key) : key_(key) {}
    ~Win32Key() override { ::RegCloseKey(key_); }

    // Callers count index up from 0 until this returns false. Any failure looks the same as the
    // end of the list, and *name is then left as it was.
    bool EnumSubkey(std::uint32_t index, std::u16string* name) override {
        wchar_t buffer[kMaxKeyName];
        // In and out: the buffer's size in characters going in, the name's length without its
        // terminator coming back.
        DWORD length = kMaxKeyName;
        if (::RegEnumKeyExW(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return false;
        *name = win32::FromWide(buffer, length);
        return true;
    }

    // Data over 512 bytes fails the query instead of being cut short. A REG_EXPAND_SZ value comes
    // back with its %variables% unexpanded.
    bool QueryString(std::u16string_view valueName, std::u16string* value) override {
        wchar_t buffer[kValueBytes / sizeof(wchar_t)];
        DWORD bytes = kValueBytes;
        DWORD type = 0;
        if (::RegQueryValueExW(key_, win32::ToWide(valueName).c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        // The stored string need not carry its terminator: read no further than the data.
        const std::size_t chars = bytes / sizeof(wchar_t);
        // "AB" stored with its terminator is 6 bytes, so chars is 3 and the scan stops at 2;
        // stored without it, 4 bytes give chars 2 and the same length.
        std::size_t length = 0;
        while (length < chars && buffer[length] != L'\0') ++length;
        *value = win32::FromWide(buffer, length);
        return true;
    }

private:
    HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::OpenLocalMachine(std::u16string_view path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::ToWide(path).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<Win32Key>(key);
}

bool WriteLocalMachineString(std::u16string_view path, std::u16string_view valueName,
                             std::u16string_view value) {
    HKEY key = nullptr;
    // Opens the key if it exists, otherwise creates it along with missing parents.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, win32::ToWide(path).c_str(), 0, nullptr, 0,
                          KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring data = win32::ToWide(value);
    // The size is in bytes and counts the terminator: "AB" is written as 6.
    const LONG result =
        ::RegSetValueExW(key, win32::ToWide(valueName).c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool DeleteLocalMachineTree(std::u16string_view path) {
    if (path.empty()) return false;  // the root itself stays
    return ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, win32::ToWide(path).c_str()) == ERROR_SUCCESS;
}

}  // namespace platform
