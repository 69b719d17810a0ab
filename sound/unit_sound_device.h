// A station's unit and its sound device, paired by what they share: the USB port (the USB device
// that both the unit's control interface and its sound card sit on; on Linux read from sysfs for
// both), never by list order or name. The port of a unit comes from the device library
// (GetUSBHIDDeviceIdentity); a sound device's from its driver's listing (DriverEntry::usbPort).
// The dialog's own rule for a station with one unit (the product's device by what it is) stays
// as it is; this is for a caller that calibrates a chosen unit.
#pragma once

#include <cstdint>
#include <string>

namespace sound {

// The device-table index (the table of GetDeviceCount, as TSoundInput takes it) of the capture
// device of the unit on usbPort: the first entry of a driver on that port, one that answered its
// listing before one that did not (whose DriverProblem then says why). -1 when no listed device
// is on that port or the port is empty, with *failure (when given) "no sound device of unit
// SERIAL". Lists the devices when the table is not held (TSoundDeviceListing).
std::int32_t FindUnitSoundDevice(const std::string& serialNumber, const std::string& usbPort,
                                 std::string* failure);

// True when some listed sound device's driver says which USB port its device is on. Drivers
// registered under SOFTWARE\ASIO (Windows) never do: there no unit can be paired by its port.
bool AnySoundDeviceTellsItsPort();

}  // namespace sound
