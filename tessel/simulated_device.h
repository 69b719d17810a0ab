// The simulated Trevalon-200 that the library offers programs without the hardware. When the
// environment variable TESSEL_SIMULATE is set (to anything), the library plugs the device offered
// on its in-process HID bus (sim/offered_device.cpp, linked into the library, which also reads its
// serial number and state file from the environment) at its first enumeration or open, so that
// every export finds and drives it like the real device. Unset, nothing of it runs. It is never
// plugged while the library is being loaded.
#pragma once

namespace tessel {

constexpr const char* kSimulateVariable = "TESSEL_SIMULATE";

// Plugs the simulated device the first time it is called in a process where TESSEL_SIMULATE is
// set; later calls do nothing.
void PlugSimulatedDeviceIfAsked();

}  // namespace tessel
