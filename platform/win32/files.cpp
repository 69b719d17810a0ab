// Files through the Win32 API: the new file is created with CREATE_NEW, flushed with
// FlushFileBuffers and moved over the old name with MoveFileExW (MOVEFILE_REPLACE_EXISTING,
// MOVEFILE_WRITE_THROUGH), which replaces the old file in one step.
#include "platform/files.h"

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

FileResult Failure(FileStatus status, const char* what, DWORD error) {
    return {status, std::string(what) + ": error " + std::to_string(error)};
}

// Sole owner of a file handle: it is closed once, by Close() when the caller needs the result,
// otherwise by the destructor.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // The member is cleared before the call, so the destructor does not close the handle a second
    // time even when CloseHandle fails.
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

std::wstring WidePath(const std::string& path) { return win32::ToWide(Utf8ToUtf16(path)); }

// WriteFile counts in a DWORD, so larger data goes in pieces of at most 1 GiB: 2.5 GiB is offered
// as 1, 1 and 0.5. A call that succeeds but writes nothing counts as failure, since the loop would
// otherwise never end. Empty data succeeds without a call.
bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

FileResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    // Writing is not shared: the open fails while another handle has write access, and nobody can
    // open the file for writing during the read.
    Handle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        // Kept now because GetFileAttributesW below may overwrite the last error.
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {FileStatus::kMissing, "no such file"};
        // Opening a directory this way fails with access denied.
        const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return {FileStatus::kNotRegular, "not a regular file"};
        return Failure(FileStatus::kFailed, "open", error);
    }
    // Pipes and consoles can be opened by name too, but have no fixed size to read up to.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {FileStatus::kNotRegular, "not a regular file"};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return Failure(FileStatus::kFailed, "size", ::GetLastError());
    // Checked before the resize, so an oversized file costs no allocation; exactly maxBytes is
    // still accepted.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return {FileStatus::kTooLarge, "file too large"};
    bytes->resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t got = 0;
    while (got < bytes->size()) {
        DWORD n = 0;
        const std::size_t left = bytes->size() - got;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        if (!::ReadFile(file.get(), bytes->data() + got, chunk, &n, nullptr))
            return Failure(FileStatus::kFailed, "read", ::GetLastError());
        // End of file: the resize below cuts the buffer to what was really read.
        if (n == 0) break;
        got += n;
    }
    bytes->resize(got);
    return {};
}

// Another writer's rename over the same file holds it for a moment (the system answers access
// denied or a sharing violation meanwhile): tried again, a bounded number of times.
constexpr int kRenameAttempts = 50;
// The last attempt is not followed by a pause, so the pauses add up to at most 49 x 5 = 245 ms.
constexpr std::uint32_t kRenameRetryPauseMs = 5;

// On false the last error is that of the final move, which the caller reports.
bool MoveOver(const std::wstring& fresh, const std::wstring& target) {
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = ::GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == kRenameAttempts)
            return false;
        platform::Sleep(kRenameRetryPauseMs);
        ::SetLastError(error);
    }
}

// The old file stays untouched until the move; each failure after the new file is created deletes
// that file again.
FileResult ReplaceFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::wstring target = WidePath(path);
    // A name of this writer's own: its process and a count of its own replacements.
    static std::atomic<unsigned long> replacements{0};
    // For "a.dat" in process 4120 the first name is "a.dat.new-4120-1". It lies in the target's
    // folder, so the move is a rename and not a copy between volumes.
    const std::wstring fresh = WidePath(path + ".new-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                        std::to_string(++replacements));
    Handle file(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Failure(FileStatus::kFailed, "create", ::GetLastError());
    // Flushed before the move, so the target's name does not come to stand for data that has not
    // reached the disk.
    const bool written = WriteAll(file.get(), bytes.data(), bytes.size()) && ::FlushFileBuffers(file.get());
    const DWORD writeError = ::GetLastError();
    // Close() comes first in the test so that it runs even after a failed write: the handle shares
    // nothing, and while it is open neither the delete nor the move could succeed.
    if (!file.Close() || !written) {
        const DWORD error = written ? ::GetLastError() : writeError;
        ::DeleteFileW(fresh.c_str());
        return Failure(FileStatus::kFailed, "write", error);
    }
    if (!MoveOver(fresh, target)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(fresh.c_str());
        return Failure(FileStatus::kFailed, "rename", error);
    }
    return {};
}

}  // namespace platform
