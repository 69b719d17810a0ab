// Files through POSIX descriptors: O_NOFOLLOW|O_EXCL for the new file so that nothing already at
// its name (a link planted there) is followed, fsync before rename, rename(2) for the swap.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

FileResult Failure(FileStatus status, const char* what, int error) {
    return {status, std::string(what) + ": " + std::strerror(error)};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting whether the last writes reached the file.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The directory that holds path ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself last: flushes the directory's entry list. Best effort (some file systems
// refuse to sync a directory).
void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileResult ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    // O_NONBLOCK: a pipe at the path must not hold the caller; it is refused below.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ENOENT) return {FileStatus::kMissing, "no such file"};
        return Failure(FileStatus::kFailed, "open", error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Failure(FileStatus::kFailed, "fstat", errno);
    if (!S_ISREG(info.st_mode)) return {FileStatus::kNotRegular, "not a regular file"};
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return {FileStatus::kTooLarge, "file too large"};
    bytes->resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = ::read(file.get(), bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure(FileStatus::kFailed, "read", errno);
        if (n == 0) break;  // shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    return {};
}

// mkostemp's pattern for the new file, and the mode a plain file gets.
constexpr char kNewFileSuffix[] = ".new-XXXXXX";
constexpr mode_t kNewFileMode = 0644;

FileResult ReplaceFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // A name of this call's own, made exclusively: nothing planted there is written through.
    std::string fresh = path + kNewFileSuffix;
    Descriptor file(::mkostemp(fresh.data(), O_CLOEXEC));
    if (file.get() < 0) return Failure(FileStatus::kFailed, "create", errno);
    if (::fchmod(file.get(), kNewFileMode) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return Failure(FileStatus::kFailed, "create", error);
    }
    const bool written = WriteAll(file.get(), bytes.data(), bytes.size()) && ::fsync(file.get()) == 0;
    const int writeError = errno;
    if (!file.Close() || !written) {
        ::unlink(fresh.c_str());
        return Failure(FileStatus::kFailed, "write", written ? errno : writeError);
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return Failure(FileStatus::kFailed, "rename", error);
    }
    SyncDirectory(DirectoryOf(path));
    return {};
}

}  // namespace platform
