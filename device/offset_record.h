// The DC offsets as the device keeps them: two signed 32-bit little-endian words in the small SPI
// memory behind SPI target 2, and the memory's command set. The addresses and the byte order are
// the device's record; they never change.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {
namespace offset_record {

constexpr std::uint8_t kLeftAddress = 42;
constexpr std::uint8_t kRightAddress = 50;
constexpr std::int32_t kChannels = 2;

// A stored value is taken as an offset only within this magnitude (and not the erased word -1).
constexpr std::int32_t kMagnitudeLimit = 83886;
constexpr std::int32_t kErasedWord = -1;

// The memory's commands: first byte of a transfer.
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kWrite = 0x02;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kStatusWriteInProgress = 0x01;

// How every transfer to the memory goes out through the device.
constexpr std::uint16_t kTarget = 2;
constexpr std::uint16_t kGpioMask = 0;
constexpr std::int32_t kControlFlag = 0;
constexpr std::uint16_t kSpiParamA = 3;
constexpr std::uint16_t kSpiParamBData = 25;     // read and write
constexpr std::uint16_t kSpiParamBCommand = 10;  // write enable and read status

// Transfer layouts.
constexpr std::size_t kReadTransferSize = 2;   // command, address
constexpr std::size_t kWriteTransferSize = 6;  // command, address, the word's four bytes
constexpr std::size_t kWordOffset = 2;
constexpr std::size_t kWordSize = 4;

using ReadTransfer = std::array<std::uint8_t, kReadTransferSize>;
using WriteTransfer = std::array<std::uint8_t, kWriteTransferSize>;

ReadTransfer MakeReadTransfer(std::uint8_t address);
WriteTransfer MakeWriteTransfer(std::uint8_t address, std::int32_t value);
std::int32_t WordFromBytes(const std::uint8_t* bytes);

// The address of a channel's word; false for a channel the record does not have.
bool ChannelAddress(std::int32_t channel, std::uint8_t* address);
// What a stored word means: the offset, or 0 for an erased or out-of-range word.
std::int32_t OffsetFromStoredWord(std::int32_t word);
// What is stored for an offset: the offset within the limit, else 0.
std::int32_t StoredWordForOffset(std::int32_t offset);

}  // namespace offset_record
}  // namespace brindle
