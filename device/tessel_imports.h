// The twelve functions of the Tessel device library that the calibration programs import, and no
// others. They link against an import library that names only these twelve ordinals
// (tessel_imports.def), so this header is the whole of Tessel that device/ can reach: code here
// includes it instead of tessel/tessel.h.
//
// The declarations keep the library's own argument types and calling convention (the i686 import
// library is decorated from the library's objects, so a declaration that drifted would not link).
#pragma once

#include <cstdint>

#include "device/device_table.h"
#include "platform/api.h"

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

}  // extern "C"
