// The one-call upload of a file or the boot image into the module's flash, and the data packets it
// sends. Callers hold the caller lock for the whole upload.
#pragma once

#include <cstdint>

#include "tessel/tessel.h"

namespace tessel {

// The progress the upload reports, in percent, after each of its steps.
enum UploadProgress : std::uint32_t {
    kProgressPlaced = 10,     // the file's range allocated (nothing to do for the boot image)
    kProgressTyped = 15,      // the file's type set and the table read again
    kProgressFormatted = 20,  // its sectors erased
    kProgressDataFirst = 25,  // the data packets report from here ...
    kProgressDataLast = 80,   // ... to here
    kProgressSent = 85,
    kProgressClosed = 90,
    kProgressNamed = 95,
    kProgressVerified = 100,
};

// Sends size bytes to the file last formatted in data packets of 256 bytes, reporting progress
// from progressFrom to progressTo. 1 with last error 0, or 0 with the reason at the first packet
// the module did not take.
std::int32_t SendFileData(const std::uint8_t* data, std::int32_t size, std::uint32_t progressFrom,
                          std::uint32_t progressTo, TesselProgressCallback callback, std::uint32_t value);

// What BootLoader_Send does: places, formats, fills, closes, names and verifies the file (index
// TESSEL_BOOT_IMAGE: the boot image), with a box for each failed step when show is set. 1 with
// last error 0 or the code of a step that was not confirmed but did not stop the upload; 0 with
// the step's error code.
std::int32_t Upload(std::int32_t index, std::int16_t type, std::uint32_t start, std::uint32_t end,
                    const char16_t* name, const std::uint8_t* data, std::uint32_t size, bool show,
                    TesselProgressCallback callback, std::uint32_t value);

}  // namespace tessel
