// The simulated Trevalon-200 that the library offers programs without the hardware. When the
// environment variable TESSEL_SIMULATE is set (to anything), the library plugs the simulated device
// into its in-process HID bus at its first enumeration or open, so that every export finds and
// drives it like the real device. Unset, nothing of it runs. It is never plugged while the library
// is being loaded.
//
// With TESSEL_SIMULATE_STATE set to a file path as well, the simulated device's calibration memory
// and flash last across runs: they are loaded from that file when the device is plugged in and
// saved to it (a new file renamed over the old one) after every write (sim/state_keeper.h).
//
// TESSEL_SIMULATE_SERIAL, when set, is the simulated device's USB serial number (set but empty: it
// has none); otherwise it reports sim::kDefaultSerialNumber, "SIM0000001".
#pragma once

namespace tessel {

constexpr const char* kSimulateVariable = "TESSEL_SIMULATE";
constexpr const char* kSimulateStateVariable = "TESSEL_SIMULATE_STATE";
constexpr const char* kSimulateSerialVariable = "TESSEL_SIMULATE_SERIAL";

// Plugs the simulated device the first time it is called in a process where TESSEL_SIMULATE is
// set; later calls do nothing.
void PlugSimulatedDeviceIfAsked();

}  // namespace tessel
