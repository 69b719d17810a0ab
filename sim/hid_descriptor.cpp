/*
 * Builds a HID report descriptor by appending short items to a byte vector. Their order matters,
 * because a parser reads them as a sequence: the collection opens, settings follow, and each input
 * or output item takes the settings in force at that point. The two report lengths are the only
 * part that varies with the options.
 */
#include "sim/hid_descriptor.h"

namespace sim {
namespace {

// Short items: the prefix's low bits give the data size (1 or 2 bytes here).
constexpr std::uint8_t kUsagePage16 = 0x06;
constexpr std::uint8_t kUsage8 = 0x09;
constexpr std::uint8_t kCollection8 = 0xA1;
constexpr std::uint8_t kEndCollection = 0xC0;
constexpr std::uint8_t kLogicalMinimum8 = 0x15;
// Takes two data bytes because the limits are signed: a one-byte 0xFF would mean -1, below the
// minimum of 0.
constexpr std::uint8_t kLogicalMaximum16 = 0x26;
constexpr std::uint8_t kReportSize8 = 0x75;
constexpr std::uint8_t kReportCount16 = 0x96;
constexpr std::uint8_t kInput8 = 0x81;
constexpr std::uint8_t kOutput8 = 0x91;

constexpr std::uint16_t kVendorUsagePage = 0xFF00;
constexpr std::uint8_t kControlUsage = 0x01;
constexpr std::uint8_t kInputUsage = 0x02;
constexpr std::uint8_t kOutputUsage = 0x03;
constexpr std::uint8_t kApplicationCollection = 0x01;
constexpr std::uint8_t kDataVariableAbsolute = 0x02;
constexpr std::uint8_t kBitsPerByte = 8;
constexpr std::uint16_t kByteMaximum = 0x00FF;
// Windows counts the id byte in the lengths; the device's reports carry none.
constexpr std::uint32_t kIdByte = 1;

void Put16(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint16_t value) {
    out.insert(out.end(), {prefix, static_cast<std::uint8_t>(value & 0xFF),
                           static_cast<std::uint8_t>(value >> 8)});
}

void Put8(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint8_t value) {
    out.insert(out.end(), {prefix, value});
}

}  // namespace

std::vector<std::uint8_t> ControlReportDescriptor(const DeviceOptions& options) {
    std::vector<std::uint8_t> out;
    Put16(out, kUsagePage16, kVendorUsagePage);
    Put8(out, kUsage8, kControlUsage);
    Put8(out, kCollection8, kApplicationCollection);
    // The range and report size are global items, so both reports share them; a usage lasts only
    // until the next main item and is given again for the output.
    Put8(out, kLogicalMinimum8, 0);
    Put16(out, kLogicalMaximum16, kByteMaximum);
    Put8(out, kReportSize8, kBitsPerByte);
    Put8(out, kUsage8, kInputUsage);
    Put16(out, kReportCount16, static_cast<std::uint16_t>(options.inputLength - kIdByte));
    Put8(out, kInput8, kDataVariableAbsolute);
    Put8(out, kUsage8, kOutputUsage);
    // An outputLength of 512 gives 511, or 0x01FF, stored as 96 FF 01. A length of 0 would wrap to
    // 65535.
    Put16(out, kReportCount16, static_cast<std::uint16_t>(options.outputLength - kIdByte));
    Put8(out, kOutput8, kDataVariableAbsolute);
    out.push_back(kEndCollection);
    return out;
}

}  // namespace sim
