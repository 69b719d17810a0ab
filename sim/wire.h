// The two HID reports as the Trevalon-200's firmware sees them, written down from the device's
// side: what it finds in a host command and where it puts its status, live signals and answers.
// The simulator keeps its own copy of these layouts and of the command codes on purpose (it shares
// nothing with the library), so that a wrong offset, bit or code on either side makes the two
// disagree.
//
// All words are little-endian; offsets count from the report id byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::wire {

constexpr std::uint16_t kMagic = 0x4452;  // "RD"

// The commands the firmware carries out, by the code in a host command; an answer carries the code
// of the command it answers.
enum Command : std::uint16_t {
    CmdGetProductName = 0xF000,
    CmdRequestLayout = 0xF001,
    CmdEnableAdc = 0xF00B,
    CmdDisableAdc = 0xF00C,
    CmdWriteFlash = 0xF010,
    CmdBoot1 = 0xF011,
    CmdSuspend = 0xF012,
    CmdBoot0 = 0xF013,
    CmdReadFlash = 0xF020,
    CmdSpiTransfer = 0xF030,
    CmdSpiBatch = 0xF031,
    CmdVeyraReport = 0xF100,
    CmdWriteVeyra = 0xF101,
    CmdSetPins = 0xF200,
    CmdGetPins = 0xF201,
    CmdWriteCalibration = 0xF224,
    CmdReadCalibration = 0xF225,
    CmdTeds = 0xF330,
    CmdSetGpio = 0xFFFF,
};

// Host to device: one command.
namespace command {
constexpr std::size_t kMagic = 1;
constexpr std::size_t kSequence = 3;
constexpr std::size_t kReserved = 5;
constexpr std::size_t kGpioOut = 7;
constexpr std::size_t kCode = 9;
constexpr std::size_t kChecksum = 11;
constexpr std::size_t kReportLength = 277;

// The firmware takes a command only when the complement of the sum of these words matches.
constexpr std::uint16_t Checksum(std::uint16_t reserved, std::uint16_t gpioOut, std::uint16_t code) {
    return static_cast<std::uint16_t>(~(wire::kMagic + reserved + gpioOut + code) & 0xFFFF);
}
}  // namespace command

// Parameters of the individual commands (offsets in the host's report).
namespace flash {
constexpr std::size_t kAddress = 13;  // u32
constexpr std::size_t kOption = 17;   // u16
constexpr std::size_t kData = 19;     // write: up to one page
constexpr std::size_t kLength = 275;  // u16
constexpr std::size_t kPage = 256;
}  // namespace flash

namespace spi {
constexpr std::size_t kControl = 13;
constexpr std::size_t kParamA = 15;
constexpr std::size_t kParamB = 17;
constexpr std::size_t kTarget = 19;
constexpr std::size_t kGpioMask = 21;
constexpr std::size_t kRxLength = 23;
constexpr std::size_t kTxLength = 25;  // single transfer
constexpr std::size_t kTxData = 27;    // single transfer
constexpr std::size_t kBatchList = 25;
constexpr std::uint8_t kBatchListEnd = 0xFF;
constexpr std::size_t kBatchData = 125;
}  // namespace spi

namespace pins {
constexpr std::size_t kWord = 15;
}

namespace calibration {
constexpr std::size_t kRecord = 13;
constexpr std::size_t kRecordSize = 40;
}  // namespace calibration

namespace veyra {
constexpr std::size_t kValue = 13;  // u32
constexpr std::size_t kWord = 17;   // u16
constexpr std::size_t kByte = 19;   // u16
}  // namespace veyra

namespace teds {
constexpr std::size_t kTarget = 13;
constexpr std::size_t kRxLength = 15;
constexpr std::size_t kTxLength = 17;
constexpr std::size_t kTxData = 19;
}  // namespace teds

// Device to host: status, live signals and the current answer.
namespace status {
constexpr std::size_t kMagic = 2;
constexpr std::size_t kSequence = 4;
constexpr std::size_t kFlags = 5;
constexpr std::size_t kAdc = 6;
constexpr std::size_t kGpioIn = 8;
constexpr std::size_t kAnswerCode = 10;
constexpr std::size_t kChecksum = 12;
constexpr std::size_t kAnswer = 14;
constexpr std::size_t kReportLength = 514;

constexpr std::uint8_t kBusy = 0x01;       // bit 1 (0x02) means busy too; this firmware uses bit 0
constexpr std::uint8_t kAnswerValid = 0x04;
constexpr std::uint8_t kFailed = 0x80;

// adc word: the channel in the top two bits, the 14-bit reading below.
constexpr unsigned kAdcChannelShift = 14;
constexpr std::uint16_t kAdcReading = 0x3FFF;
constexpr unsigned kAdcChannels = 4;
constexpr std::uint16_t kGpioInFirmwareRunning = 0x0400;

constexpr std::uint16_t Checksum(std::uint16_t adc, std::uint16_t answerCode, std::uint16_t gpioIn) {
    return static_cast<std::uint16_t>(~(adc + answerCode + wire::kMagic + gpioIn) & 0xFFFF);
}
}  // namespace status

// Answers (offsets in the device's report).
namespace answer {
constexpr std::size_t kProductRecord = 14;
constexpr std::size_t kProductRecordSize = 188;
constexpr std::size_t kProductNameInRecord = 16;
constexpr std::size_t kFlashData = 20;
constexpr std::size_t kFlashLength = 276;
constexpr std::size_t kSpiLength = 24;
constexpr std::size_t kSpiData = 28;
constexpr std::size_t kSpiMaxLength = 485;
constexpr std::size_t kVeyraFirst = 14;
constexpr std::size_t kVeyraSecond = 18;
constexpr std::size_t kPinRecord = 14;
constexpr std::size_t kPinWordInRecord = 2;
constexpr std::size_t kCalibrationRecord = 14;
constexpr std::size_t kTedsLength = 16;
constexpr std::size_t kTedsData = 20;
}  // namespace answer

}  // namespace sim::wire
