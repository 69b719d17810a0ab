// Finding the device's HID control interface among the present HID interfaces, and relating it to
// the other interfaces of the same USB device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hid.h"
#include "tessel/tessel.h"

namespace tessel {

// At most this many HID interfaces are examined (indexes 0 to 63).
constexpr std::uint32_t kMaxHidInterfaces = 64;
// Paths are held in buffers of this many characters: 259 and the terminator.
constexpr std::size_t kPathCapacity = TESSEL_MAX_PATH;
constexpr std::size_t kErrorTextCapacity = 256;
constexpr std::size_t kFriendlyNameCapacity = 64;
constexpr std::size_t kPortNameMax = 32;

// The path of present HID interface number index; false when there is none.
bool GetHIDInterfacePath(std::uint32_t index, char16_t path[kPathCapacity]);

// The system's text for an error code, or "Unknown Error: %d". The buffer belongs to the calling
// thread and is overwritten by its next call.
const char16_t* FormatErrorText(platform::Dword code);

// Writes "HID: CreateFile Error: ", the error text and "\n" to the debug output.
void ReportOpenError(platform::Dword code);

// A path that can name a device: given, and terminated within kPathCapacity characters (longer
// would be cut wherever the library keeps it).
bool PathFits(const char16_t* path);

// Opens a device path as OpenUSBHIDDevicePath does, for the library's own use; last error 0 or the
// reason.
std::unique_ptr<platform::HidFile> OpenDevicePath(const char16_t* path);

// The identity of the unit at a path that fits, into identity (zeroed on failure): 1 with last
// error 0, else 0 with the reason (GetUSBHIDDeviceIdentity).
int32_t DescribeEntry(const char16_t* path, TesselDeviceIdentity* identity);

// The vid_/pid_/mi_ numbers of a path (each output may be null) and its instance part, or null;
// leaves the last error alone.
const char16_t* ParsePath(const char16_t* path, std::uint16_t* vendorId, std::uint16_t* productId,
                          std::uint16_t* interfaceNumber);

}  // namespace tessel
