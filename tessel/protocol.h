// The two HID reports between the library and the device's firmware: the output report carries one
// command with its parameters, the input report the device's status, live signals and the answer
// to a command. All multi-byte fields are little-endian; offsets are those of the report as written
// to or read from the HID interface (byte 0 is the report id).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"
#include "tessel/command_codes.h"

namespace tessel {

constexpr std::uint16_t kReportMagic = 0x4452;  // bytes 0x52 0x44, "RD"

// Output report (host to device).
namespace out {
constexpr std::size_t kReportId = 0;
constexpr std::size_t kMagic = 1;
constexpr std::size_t kSequence = 3;
constexpr std::size_t kZero = 4;
constexpr std::size_t kReservedWord = 5;
constexpr std::size_t kGpioOut = 7;
constexpr std::size_t kCommand = 9;
constexpr std::size_t kChecksum = 11;
constexpr std::size_t kPayload = 13;
// Commands use offsets up to 276.
constexpr std::size_t kMinReportLength = 277;
}  // namespace out

// Input report (device to host).
namespace in {
constexpr std::size_t kReportId = 0;
constexpr std::size_t kMagic = 2;
constexpr std::size_t kSequence = 4;
constexpr std::size_t kStatus = 5;
constexpr std::size_t kAdcWord = 6;
constexpr std::size_t kGpioIn = 8;
constexpr std::size_t kResponseCode = 10;
constexpr std::size_t kChecksum = 12;
constexpr std::size_t kPayload = 14;
// Responses use offsets up to 513; the poll thread clears the payload up to here after each turn.
constexpr std::size_t kMinReportLength = 514;
}  // namespace in

// Status byte bits of the input report.
constexpr std::uint8_t kStatusBusyMask = 0x03;      // a previous command is still being carried out
constexpr std::uint8_t kStatusDataValid = 0x04;     // the payload carries response data to store
constexpr std::uint8_t kStatusCommandError = 0x80;  // the last command failed

// adcWord: bits 15-14 name the ADC channel, bits 13-0 carry its reading.
constexpr unsigned kAdcChannelShift = 14;
constexpr std::uint16_t kAdcReadingMask = 0x3FFF;
constexpr std::size_t kAdcChannels = 4;
// gpioIn bit 10: the firmware is initialized (running).
constexpr std::uint16_t kGpioInInitialized = 1u << 10;


// Output payload layouts.
namespace flash_write {
constexpr std::size_t kAddress = 13;  // u32
constexpr std::size_t kOption = 17;   // u16
constexpr std::size_t kData = 19;
constexpr std::size_t kLength = 275;  // u16
constexpr std::size_t kMaxData = 256;
}  // namespace flash_write

namespace flash_read {
constexpr std::size_t kAddress = 13;  // u32
constexpr std::size_t kOption = 17;   // u16, always 0
constexpr std::size_t kLength = 275;  // u16
constexpr std::size_t kMaxData = 256;
}  // namespace flash_read

namespace spi_transfer {
constexpr std::size_t kControlWord = 13;
constexpr std::size_t kParamA = 15;
constexpr std::size_t kParamB = 17;
constexpr std::size_t kTarget = 19;
constexpr std::size_t kGpioMask = 21;
constexpr std::size_t kRxLength = 23;
constexpr std::size_t kTxLength = 25;
constexpr std::size_t kTxData = 27;
constexpr std::uint16_t kControlPlain = 0x0101;
constexpr std::uint16_t kControlFlagged = 0x0303;
}  // namespace spi_transfer

namespace spi_batch {
// controlWord, paramA, paramB, target, gpioMask and rxLength as in spi_transfer.
constexpr std::size_t kCommands = 25;
constexpr std::uint8_t kCommandsEnd = 0xFF;
constexpr std::size_t kData = 125;
// The command list and its end byte must end before the data block.
constexpr std::size_t kMaxCommands = kData - kCommands - 1;
}  // namespace spi_batch

namespace set_pins {
constexpr std::size_t kPinWord = 15;  // u16; offsets 13-14 are not written
}

namespace calibration_write {
constexpr std::size_t kRecord = 13;  // 40 bytes, to offset 52
}

namespace veyra_write {
constexpr std::size_t kValue = 13;  // u32
constexpr std::size_t kWord = 17;   // u16
constexpr std::size_t kByte = 19;   // u16, an 8-bit value zero-extended
}  // namespace veyra_write

namespace teds {
constexpr std::size_t kTarget = 13;
constexpr std::size_t kRxLength = 15;
constexpr std::size_t kTxLength = 17;
constexpr std::size_t kTxData = 19;
}  // namespace teds

// Response payload layouts (input report offsets) and record sizes.
constexpr std::size_t kProductNameRecordSize = 188;
constexpr std::size_t kProductNameTextOffset = 16;  // within the record: zero-terminated 8-bit text
constexpr std::size_t kPinRecordSize = 500;
constexpr std::size_t kPinWordOffset = 2;  // within the pin record
constexpr std::size_t kCalibrationRecordSize = 40;
constexpr std::size_t kLayoutRecordSize = 212;

namespace product_name_response {
constexpr std::size_t kRecord = 14;
}
namespace flash_response {
constexpr std::size_t kData = 20;
constexpr std::size_t kLength = 276;  // valid when at most 256
constexpr std::size_t kMaxLength = 256;
}  // namespace flash_response
namespace spi_response {
constexpr std::size_t kLength = 24;   // valid when below 486
constexpr std::size_t kData = 28;
constexpr std::size_t kLengthLimit = 486;
}  // namespace spi_response
namespace veyra_response {
constexpr std::size_t kFirst = 14;   // u32
constexpr std::size_t kSecond = 18;  // u32
}  // namespace veyra_response
namespace pin_response {
constexpr std::size_t kRecord = 14;
}
namespace calibration_response {
constexpr std::size_t kRecord = 14;
}
namespace teds_response {
constexpr std::size_t kLength = 16;  // valid when below 486
constexpr std::size_t kData = 20;
constexpr std::size_t kLengthLimit = 486;
}  // namespace teds_response

// Complement of the 16-bit sum (carries dropped) of the header words.
inline std::uint16_t OutputChecksum(std::uint16_t gpioOut, std::uint16_t command) {
    const std::uint16_t reservedWord = 0;
    return static_cast<std::uint16_t>(~(kReportMagic + reservedWord + gpioOut + command));
}

inline std::uint16_t InputChecksum(std::uint16_t adcWord, std::uint16_t responseCode,
                                   std::uint16_t magic, std::uint16_t gpioIn) {
    return static_cast<std::uint16_t>(~(adcWord + responseCode + magic + gpioIn));
}

// Writes the output report header for a command; the payload is left as it is.
inline void WriteOutputHeader(std::uint8_t* report, std::uint16_t gpioOut, std::uint16_t command,
                              std::uint8_t sequence) {
    platform::WriteLe16(report + out::kMagic, kReportMagic);
    report[out::kSequence] = sequence;
    report[out::kZero] = 0;
    platform::WriteLe16(report + out::kReservedWord, 0);
    platform::WriteLe16(report + out::kGpioOut, gpioOut);
    platform::WriteLe16(report + out::kCommand, command);
    platform::WriteLe16(report + out::kChecksum, OutputChecksum(gpioOut, command));
}

inline bool InputMagicValid(const std::uint8_t* report) {
    return platform::ReadLe16(report + in::kMagic) == kReportMagic;
}

inline bool InputChecksumValid(const std::uint8_t* report) {
    return platform::ReadLe16(report + in::kChecksum) ==
           InputChecksum(platform::ReadLe16(report + in::kAdcWord),
                         platform::ReadLe16(report + in::kResponseCode),
                         platform::ReadLe16(report + in::kMagic),
                         platform::ReadLe16(report + in::kGpioIn));
}

// The DSP module's command texts: an escaped UTF-16 text ("BOOT\x0B\x00") turned into bytes.
// out holds kCommandBufferSize bytes (at most 511 produced, then a 0), or is null to count only.
constexpr std::size_t kCommandBufferSize = 512;
std::size_t DecodeCommandString(std::uint8_t* out, const char16_t* text);

// One debug line showing a command byte, the answer byte (or byte pair) expected from it and where,
// and the bytes of an answer.
void TraceCommandBytes(std::uint8_t command, unsigned wanted, int index,
                       const std::uint8_t* bytes, std::size_t count);

}  // namespace tessel
