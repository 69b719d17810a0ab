// The boot monitor's file commands: erase, allocate, format, close, type, naming, commit, checksum
// and run. Each is what its XMOSBoot_ entry does, for a caller that holds the caller lock: 1 with
// last error 0, or 0 with the reason (an argument it cannot use, no connection, the failed
// transfer's or no answer).
#pragma once

#include <cstdint>

namespace tessel {

std::int32_t EraseFile(std::uint32_t index);
std::int32_t AllocateFile(std::uint32_t index, std::uint32_t start, std::uint32_t end);
// Formats the file's sectors; waits while the module erases them (up to a minute).
std::int32_t FormatFile(std::uint32_t index);
std::int32_t FormatBootFile(std::uint32_t identifier);
// index: a file's, or TESSEL_BOOT_IMAGE_CLOSE for the boot image.
std::int32_t CloseFile(std::uint32_t index);
std::int32_t SetFileType(std::uint32_t index, std::uint16_t type);
// Names the file in the cache and on the module (NameCachedEntry says which date goes where).
std::int32_t SetFileNameDate(std::uint32_t index, const char16_t* name, double date);
std::int32_t CommitFiles();
// Starts the module's program: done once the frame went out.
std::int32_t RunProgram();

// The module's checksum of a file or of the boot image (TESSEL_BOOT_IMAGE_CLOSE): true, with the
// sum, only with the checksum command's own answer; false leaves the reason in the last error.
// Nothing is checked or cleared: for the steps of a larger exchange.
bool ReadModuleChecksum(std::uint32_t index, std::uint16_t* sum);
// The same for the checksum entry: the index checked, the connection guarded; the sum with last
// error 0, or 0 with the reason.
std::uint16_t ModuleChecksum(std::uint32_t index);

}  // namespace tessel
