// Plain files named by a path from outside (a UTF-8 text taken as it is: no shell, no expansion).
// Reading accepts only a regular file; replacing writes a new file beside the old one, flushes it
// to the disk and renames it over the old name, so that a reader (or a process killed half way)
// sees either the old contents or the new ones, never a mixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class FileStatus {
    kOk,
    kMissing,     // nothing at the path
    kNotRegular,  // a directory, a device, a pipe...
    kTooLarge,    // more than the caller's bound
    kFailed,      // anything else; see the detail
};

struct FileResult {
    FileStatus status = FileStatus::kOk;
    std::string detail;  // the system's reason, for a diagnostic line
    bool ok() const { return status == FileStatus::kOk; }
};

// Reads the whole regular file at path, at most maxBytes of it.
FileResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes);

// Replaces the file at path with bytes: writes a new file of this writer's own beside it
// (path + ".new-" and a name no other writer has), flushes it and renames it over path, so two
// programs replacing one file never touch each other's new file. On failure the file at path is
// left as it was and the new file is removed.
FileResult ReplaceFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace platform
