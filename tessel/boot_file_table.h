// The library's copy of the module's file table: each file's allocation words, type, name and
// dates as the module last reported them. BuildFileTable reads it afresh; the upload and the file
// description read it without asking the module. Thread-safe; BuildFileTable's caller holds the
// caller lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/boot_frame.h"
#include "tessel/tessel.h"

namespace tessel {

struct FileEntry {
    std::uint32_t type = 0;
    std::uint16_t words[kAllocationWords] = {};  // w0..w4: w1 first sector, w2 end sector
    char16_t name[TESSEL_FILE_NAME_LENGTH] = {};
    double modified = 0;
    double created = 0;
};

enum AllocationWord { kW0 = 0, kFirstSector = 1, kEndSector = 2, kW3 = 3, kUsedSectors = 4 };

// Sectors of 4096 bytes; the allocation's 16-bit words hold sector numbers.
constexpr std::uint32_t kSectorShift = 12;
constexpr std::uint32_t kLargestWord = 0xFFFF;  // of a frame's parameters: sectors, identifiers
inline std::uint32_t SectorOf(std::uint32_t address) { return address >> kSectorShift; }
inline std::uint32_t AddressOf(std::uint32_t sector) { return sector << kSectorShift; }
// A byte range whose sectors the allocation's 16-bit words hold, ending where it starts or after.
inline bool ValidSectorRange(std::uint32_t start, std::uint32_t end) {
    return start <= end && SectorOf(end) <= kLargestWord;
}

// A copy of one file's entry; index < TESSEL_MAX_FILES.
FileEntry CachedEntry(std::size_t index);

// Takes a new name (at most kNameCopyLimit characters; null keeps the old one) and date into the
// entry: the date becomes the modification date when it is one (> 1.0) and the creation date when
// the entry has none. Returns the entry as it now is.
constexpr std::size_t kNameCopyLimit = 62;
FileEntry NameCachedEntry(std::size_t index, const char16_t* name, double date);

// Reads the allocation table and every file's information from the module into the cache (after
// three flushes). 1 with last error 0; 0 with the reason, after the "FAI Error" box when the table
// could not be read.
std::int32_t BuildFileTable();

}  // namespace tessel
