// The simulated Trevalon-200's memory that lasts across runs: its calibration memory and its flash,
// kept in a file of our own so that values saved in one run are read back in the next, as from a
// real device.
//
// The file, all numbers little-endian:
//   header   0  magic "TRVSTATE" (8 bytes)
//            8  version (u16), 1
//           10  section count (u16)
//           12  body length (u32): the bytes of all sections
//   body    16  sections, one after the other, each:
//                 0  tag (4 ASCII bytes)
//                 4  payload length (u32)
//                 8  payload
//   trailer     CRC-32 (IEEE, as zip) of every byte before it (u32)
// Sections of version 1, each exactly once:
//   "SPIM"  the calibration memory's 256 cells
//   "FLSH"  the flash pages that are not erased, in rising order, each a page address (u32, a
//           multiple of 256 inside the flash) and the page's 256 bytes
// A file is taken whole or not at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

namespace state_file {

constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'R', 'V', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint16_t kVersion = 1;

constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kSectionCountAt = 10;
constexpr std::size_t kBodyLengthAt = 12;
constexpr std::size_t kHeaderSize = 16;

constexpr std::size_t kTagAt = 0;
constexpr std::size_t kPayloadLengthAt = 4;
constexpr std::size_t kSectionHeaderSize = 8;

constexpr std::size_t kChecksumSize = 4;

constexpr std::array<std::uint8_t, 4> kCalibrationTag = {'S', 'P', 'I', 'M'};
constexpr std::array<std::uint8_t, 4> kFlashTag = {'F', 'L', 'S', 'H'};
constexpr std::uint16_t kSectionCount = 2;

constexpr std::size_t kPageAddressAt = 0;
constexpr std::size_t kPageDataAt = 4;
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPageEntrySize = kPageDataAt + kPageSize;

constexpr std::size_t kCalibrationSize = 256;
constexpr std::size_t kFlashSize = 1u << 20;

// The largest file version 1 can produce: both sections with every flash page written.
constexpr std::size_t kMaxFileSize = kHeaderSize + 2 * kSectionHeaderSize + kCalibrationSize +
                                     (kFlashSize / kPageSize) * kPageEntrySize + kChecksumSize;

}  // namespace state_file

// What the file keeps.
struct LastingMemory {
    std::array<std::uint8_t, state_file::kCalibrationSize> calibration = Erased<state_file::kCalibrationSize>();
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(state_file::kFlashSize, 0xFF);

    template <std::size_t N>
    static std::array<std::uint8_t, N> Erased() {
        std::array<std::uint8_t, N> bytes;
        bytes.fill(0xFF);
        return bytes;
    }
};

std::vector<std::uint8_t> EncodeState(const LastingMemory& memory);
// Decodes a whole file into *memory, or leaves *memory untouched and says why not in *reason
// (a few words: "truncated", "not a state file", "version 7 unknown", "checksum mismatch"...).
bool DecodeState(const std::uint8_t* data, std::size_t size, LastingMemory* memory, std::string* reason);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace sim
