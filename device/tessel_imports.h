// The functions of the Tessel device library that the calibration programs import, and no others.
// They link against an import library that names only these ordinals
// (tessel_imports.def), so this header is the whole of Tessel that device/ can reach: code here
// includes it instead of tessel/tessel.h.
//
// The declarations keep the library's own argument types and calling convention (the i686 import
// library is decorated from the library's objects, so a declaration that drifted would not link).
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device_table.h"
#include "platform/api.h"

namespace brindle {

// What tells one unit from another without opening it (the library's TesselDeviceIdentity): the
// USB serial number and the USB port, each zero-terminated UTF-16; 512 bytes, no gaps.
struct UnitIdentityRecord {
    static constexpr std::size_t kTextLength = 128;
    char16_t serialNumber[kTextLength];
    char16_t usbPort[kTextLength];
};
static_assert(sizeof(UnitIdentityRecord) == 512, "the library writes 512-byte identities");

// One arrival or removal (the library's TesselHotplugEvent): 1036 bytes, no gaps.
struct UnitChangeRecord {
    std::uint32_t event;  // kUnitArrived or kUnitLeft
    char16_t path[kDevicePathLength];
    UnitIdentityRecord identity;
};
static_assert(sizeof(UnitChangeRecord) == 1036, "the library hands 1036-byte events");
constexpr std::uint32_t kUnitArrived = 1;
constexpr std::uint32_t kUnitLeft = 2;
constexpr std::uint32_t kReportUnitsPresent = 1;  // TESSEL_HOTPLUG_ENUMERATE
using UnitChangeCallback = std::int32_t(TESSEL_CALL*)(const UnitChangeRecord* event, void* userData);

}  // namespace brindle

extern "C" {

// @30 The number of matching HID interfaces; up to capacity of them are listed into entries.
std::uint32_t TESSEL_CALL EnumUSBHIDDevices(std::uint16_t vendorId, std::uint16_t productId,
                                           brindle::DeviceTableEntry* entries,
                                           std::uint32_t capacity);
// @50 Opens the connection on the entry's path and starts the library's poll thread.
std::int32_t TESSEL_CALL InitializeHIDUSBPacket(const brindle::DeviceTableEntry* entry);
// @52 Closes the connection.
std::int32_t TESSEL_CALL DestroyHIDUSBPacket(void);
// @102 1 while the device handle is open.
std::int32_t TESSEL_CALL IsOnline(void);
// @60 Copies the 188-byte product name record, asking the device when the library holds none.
void TESSEL_CALL GetProductNameStruct(std::uint8_t* record);
// @74 1 when the device's firmware runs.
std::int32_t TESSEL_CALL IsDeviceInitialized(void);
// @71 Boots the device's firmware (0 at start, 1 after a suspend).
void TESSEL_CALL BootDevice(std::int32_t mode);
// @73 Suspends the device.
void TESSEL_CALL SuspendDevice(void);
// @104 The 16-bit pin word; 0xFFFF or 0 with the last error set when it could not be read.
std::uint16_t TESSEL_CALL GetPIN(void);
// @103 Writes the pin word (the mask is not sent).
std::int32_t TESSEL_CALL SetPIN(std::uint32_t mask, std::uint16_t value);
// @66 One SPI transfer through the device.
std::int32_t TESSEL_CALL WriteSPIEx(std::uint16_t target, std::uint16_t gpioMask,
                                   std::int32_t controlFlag, std::uint16_t spiParamA,
                                   std::uint16_t spiParamB, const std::uint8_t* txData,
                                   std::uint32_t txLength, std::uint8_t* rxData,
                                   std::uint32_t rxLength);
// @502 The USB serial number of the connection's device, zero-terminated, into at most capacity
// characters; 1, or 0 with the last error set (1168: the device has none).
std::int32_t TESSEL_CALL GetSerialNumberString(char16_t* buffer, std::uint32_t capacity);
// @504 The identity of an entry's unit, read without opening it; 1, or 0 with the last error set.
std::int32_t TESSEL_CALL GetUSBHIDDeviceIdentity(const brindle::DeviceTableEntry* entry,
                                                brindle::UnitIdentityRecord* identity);
// @505 Calls callback on the library's hot-plug thread for each unit that arrives or leaves.
std::int32_t TESSEL_CALL RegisterHotplugCallback(std::uint16_t vendorId, std::uint16_t productId,
                                                std::uint32_t events, std::uint32_t flags,
                                                brindle::UnitChangeCallback callback, void* userData,
                                                std::uint32_t* handle);
// @506 Ends a registration once no call of its callback is under way.
std::int32_t TESSEL_CALL DeregisterHotplugCallback(std::uint32_t handle);

}  // extern "C"
