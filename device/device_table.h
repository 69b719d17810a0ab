// The device table that the program hands to the library's enumeration: a fixed block of 268,288
// bytes with room for 256 records of 528 bytes at its start (the rest is never written).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle {

constexpr std::size_t kDevicePathLength = 260;

// One enumerated HID interface, as the library writes it: little-endian, no gaps.
struct DeviceTableEntry {
    std::uint32_t matchIndex;
    std::uint32_t interfaceIndex;
    char16_t path[kDevicePathLength];
};
static_assert(sizeof(DeviceTableEntry) == 528, "the library writes 528-byte records");

constexpr std::uint32_t kDeviceTableCapacity = 256;
constexpr std::size_t kDeviceTableBytes = 268288;

struct DeviceTable {
    DeviceTableEntry entries[kDeviceTableCapacity];
    std::uint8_t unused[kDeviceTableBytes - kDeviceTableCapacity * sizeof(DeviceTableEntry)];
};
static_assert(sizeof(DeviceTable) == kDeviceTableBytes, "the table's size is fixed");

}  // namespace brindle
