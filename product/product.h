// What the Trevalon-200 and its calibration program are called and how they are recognised, in one
// place for every layer. Header-only and dependent on nothing of the project, so that the lowest
// layer may use it. The library's public header (tessel/tessel.h) keeps its own copies of the USB
// ids, checked against these where the library is built; the simulator (sim/) describes the
// device on its own.
#pragma once

#include <cstdint>

namespace product {

// The USB ids of the device (its HID control interface and its audio card).
constexpr std::uint16_t kUsbVendorId = 0x20B1;
constexpr std::uint16_t kUsbProductId = 0x2027;
// The same as the Linux kernel writes them ("vvvv:pppp", lower case: /proc/asound/cardN/usbid).
constexpr char kUsbId[] = "20b1:2027";

// The device's name, as the program shows it.
constexpr char kDeviceName[] = "Trevalon-200";

// The mark at the start of the name of the device's audio driver ("XMOS USB Audio 2.0" on
// Windows); the host knows a registered driver as the product's by it.
constexpr char kDriverNameMark[] = "XMOS USB Audio";

// The calibration program: its name, and the caption of its message boxes. (The dialog template
// in resources/ carries its own caption.)
constexpr char kProgramName[] = "Brindle";
constexpr char kProgramCaption[] = "Trevalon-200 Calibration Utility";

}  // namespace product
