// Reads of the system's device registry under HKEY_LOCAL_MACHINE (the Windows registry; on other
// systems an in-process tree that is empty unless tests or the simulator fill it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // Opens a key under HKEY_LOCAL_MACHINE for reading; null when it cannot be opened.
    static std::unique_ptr<RegistryKey> OpenLocalMachine(std::u16string_view path);
    // The name of subkey number index (names of up to 256 characters); false past the last one.
    virtual bool EnumSubkey(std::uint32_t index, std::u16string* name) = 0;
    // A string value (read into 512 bytes at most); false when it cannot be read.
    virtual bool QueryString(std::u16string_view valueName, std::u16string* value) = 0;
};

// Writing, for tests and the simulator only: creates the key path as needed.
bool WriteLocalMachineString(std::u16string_view path, std::u16string_view valueName,
                             std::u16string_view value);
// Removes a key and everything below it.
bool DeleteLocalMachineTree(std::u16string_view path);

}  // namespace platform
