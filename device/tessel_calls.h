// How device/ calls the library: one thin function per imported export, in the export's own name.
// Each tells an observer, when one is set, which call is about to be made, so the connection's
// rules (which calls, in which order, with which arguments) can be followed from outside without
// a device that shows them. Nothing else passes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "device/device_table.h"

namespace brindle {

// Receives each call just before it is made, on the calling thread: the export's name, with the
// arguments that matter in parentheses, e.g. "BootDevice(0)", "SetPIN(11F2)",
// "WriteSPIEx(02 2A D2 04 00 00)". An empty function removes the observer.
using TesselCallObserver = std::function<void(const std::string& call)>;
void SetTesselCallObserver(TesselCallObserver observer);
// Tells the observer of a call without arguments (for wrappers in files of their own).
void TellCall(const char* name);

// A zero-terminated UTF-16 text of at most capacity characters (no terminator within: all of them).
std::u16string BoundedText(const char16_t* text, std::size_t capacity);

namespace tessel_calls {

std::int32_t EnumUSBHIDDevices(std::uint16_t vendorId, std::uint16_t productId, DeviceTable& table);
void InitializeHIDUSBPacket(const DeviceTableEntry& entry);
void DestroyHIDUSBPacket();
bool IsOnline();
void GetProductNameStruct(std::uint8_t* record);
bool IsDeviceInitialized();
void BootDevice(std::int32_t mode);
void SuspendDevice();
std::uint16_t GetPIN();
void SetPIN(std::uint32_t mask, std::uint16_t word);
bool WriteSPIEx(std::uint16_t target, std::uint16_t gpioMask, std::int32_t controlFlag,
                std::uint16_t spiParamA, std::uint16_t spiParamB, const std::uint8_t* txData,
                std::uint32_t txLength, std::uint8_t* rxData, std::uint32_t rxLength);
// The unit's USB serial number; false when it has none or it could not be read. In a file of its
// own (serial_number.cpp): a program that never asks for it does not import it.
bool GetSerialNumberString(std::u16string* serial);
// An entry's unit, identified without opening it (UTF-8); false when it cannot be read (it left).
// In a file of its own (unit_choice.cpp), as the serial number is.
struct UnitIdentity {
    std::string serialNumber;
    std::string usbPort;
};
bool GetUSBHIDDeviceIdentity(const DeviceTableEntry& entry, UnitIdentity* identity);

}  // namespace tessel_calls
}  // namespace brindle
