// HID access on Linux: hidraw nodes, and the in-process bus. Opening tries the bus first; the
// device sets list the hidraw nodes first and the bus's devices after them, as on Windows.
//
// What hidraw does differently from a Windows HID handle, and how it is made to look the same:
// - hidraw has no exclusive open: an flock on the node keeps out a second opener of this library
//   (and any other program that locks), who gets the sharing-violation error;
// - the report lengths come from the report descriptor, which the kernel hands out as it is;
// - a device without report ids delivers its input reports without the leading 0 byte that
//   Windows puts in front of them: it is added here (outgoing reports start with it on both);
// - hidraw hands out one report per read, a short one as short as it came; Windows hands out every
//   input report at the input report length, zero-filled, and so does this;
// - a removed device hangs up its open nodes (poll: POLLHUP/POLLERR, read/write: ENODEV or EIO),
//   reported as Windows reports it, ERROR_DEVICE_NOT_CONNECTED;
// - a blocking read is ended by the caller's cancel event: the wait for the node is cut into
//   short slices between which the event is looked at;
// - a read that may be woken waits on an eventfd beside the node, which Wake makes readable;
// - the node has no request for the USB serial number: it is the USB device's sysfs attribute.
#include "platform/hid.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid_bus.h"
#include "platform/posix/hidraw.h"
#include "platform/report_descriptor.h"
#include "platform/sync.h"

namespace platform {
namespace {

// How long one wait for the node lasts before the cancel event is looked at again (platform ms).
constexpr std::uint32_t kCancelSliceMs = 10;
constexpr char kReportDescriptorFile[] = "/report_descriptor";
constexpr std::size_t kReportIdByte = 1;

Dword OpenErrorOf(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return kErrorFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return kErrorAccessDenied;
        case EBUSY: return kErrorSharingViolation;
        case ENOMEM: return kErrorNotEnoughMemory;
        default: return kErrorGenFailure;
    }
}

// Errors of a node whose device is gone: hidraw answers ENODEV (writes) and EIO (reads).
bool DeviceGone(int error) { return error == ENODEV || error == EIO || error == ENXIO; }

int SliceTimeoutMs() {
    const auto wall = ToWallDuration(kCancelSliceMs);
    return static_cast<int>(std::max<long long>(1, (wall.count() + 999) / 1000));
}

// The descriptor from the node (HIDIOCGRDESC), or from the HID device's report_descriptor
// attribute where the node does not answer the ioctl.
bool ReadReportDescriptor(const hidraw::NodeCalls& calls, int fd, const std::string& hidDevice,
                          std::vector<std::uint8_t>* bytes) {
    int size = 0;
    if (calls.ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size >= 0 &&
        static_cast<std::size_t>(size) <= HID_MAX_DESCRIPTOR_SIZE) {
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<std::uint32_t>(size);
        if (calls.ioctl(fd, HIDIOCGRDESC, &descriptor) == 0) {
            bytes->assign(descriptor.value, descriptor.value + size);
            return true;
        }
    }
    // A sysfs attribute, not the node: read with the plain calls.
    const std::string path = hidDevice + kReportDescriptorFile;
    const int attribute = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (attribute < 0) return false;
    bytes->assign(kMaxReportDescriptor + 1, 0);
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(attribute, bytes->data() + have, bytes->size() - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == bytes->size()) break;
    }
    ::close(attribute);
    bytes->resize(have);
    return have <= kMaxReportDescriptor;
}

class HidrawFile : public HidFile {
public:
    HidrawFile(const hidraw::NodeCalls& calls, hidraw::Node node, int fd, bool described,
               const DescriptorSummary& summary)
        : calls_(calls), node_(std::move(node)), fd_(fd), described_(described), summary_(summary),
          wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~HidrawFile() override {
        if (fd_ >= 0) calls_.close(fd_);  // also lets go of the lock
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    // The flock belongs to the open file, which the parent shares: closing one descriptor of it
    // keeps the lock, unlocking would take it from the parent.
    void AbandonInForkedChild() override {
        if (fd_ >= 0) calls_.close(fd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        fd_ = -1;
        wakeFd_ = -1;
    }

    Dword Write(const std::uint8_t* report, std::size_t length, Event* cancel) override {
        if (report == nullptr) return kErrorInvalidParameter;
        const Dword ready = WaitFor(POLLOUT, cancel);
        if (ready != kErrorSuccess) return ready;
        // Both ways the report starts with its id byte, 0 for a device without ids: hidraw takes
        // it as Windows does.
        std::size_t sent = 0;
        while (sent < length) {
            const ssize_t written = calls_.write(fd_, report + sent, length - sent);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) {
                const Dword again = WaitFor(POLLOUT, cancel);
                if (again != kErrorSuccess) return again;
                continue;
            }
            return written < 0 && !DeviceGone(errno) ? kErrorGenFailure : kErrorDeviceNotConnected;
        }
        return kErrorSuccess;
    }

    Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
               Event* cancel) override {
        return ReadReport(report, length, got, cancel, false);
    }

    Dword ReadUnlessWoken(std::uint8_t* report, std::size_t length, std::size_t* got,
                          Event* cancel) override {
        return ReadReport(report, length, got, cancel, true);
    }

    // Without an eventfd (the system had none to give) a read is simply not woken early.
    void Wake() override {
        if (wakeFd_ < 0) return;
        const std::uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    bool GetReportLengths(ReportLengths* lengths) override {
        if (!described_) return false;
        *lengths = summary_.lengths;
        return true;
    }

    Dword GetSerialNumber(std::u16string* serial) override {
        return hidraw::UsbSerialNumber(node_, serial);
    }

private:
    Dword ReadReport(std::uint8_t* report, std::size_t length, std::size_t* got, Event* cancel,
                     bool wakeable) {
        if (got != nullptr) *got = 0;
        if (report == nullptr || length == 0) return kErrorInvalidParameter;
        // hidraw hands out one report per read; an unnumbered one without the 0 byte in front.
        const std::size_t idByte = summary_.numberedReports ? 0 : kReportIdByte;
        if (length <= idByte) return kErrorInsufficientBuffer;
        for (;;) {
            const Dword ready = WaitFor(POLLIN, cancel, wakeable);
            if (ready != kErrorSuccess) return ready;
            const ssize_t received = calls_.read(fd_, report + idByte, length - idByte);
            if (received < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // A node that reads as ended has lost its device.
            if (received == 0) return kErrorDeviceNotConnected;
            if (received < 0) return DeviceGone(errno) ? kErrorDeviceNotConnected : kErrorGenFailure;
            if (idByte != 0) report[0] = 0;
            // A read is one whole report, however short: it is handed out at the report length,
            // so that a caller who reads on for the rest never joins it to the next one.
            std::size_t whole = static_cast<std::size_t>(received) + idByte;
            const std::size_t reportLength =
                described_ ? std::min<std::size_t>(length, summary_.lengths.input) : 0;
            if (whole < reportLength) {
                std::memset(report + whole, 0, reportLength - whole);
                whole = reportLength;
            }
            if (got != nullptr) *got = whole;
            return kErrorSuccess;
        }
    }

    // Takes back every wake so far: true when there was one.
    bool TakeWake() {
        std::uint64_t count = 0;
        return wakeFd_ >= 0 && ::read(wakeFd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

    // Waits until the node is ready for events, in slices so that the cancel event is seen; a
    // wakeable wait also ends, with kErrorIoPending, on a wake.
    Dword WaitFor(short events, Event* cancel, bool wakeable = false) {
        const bool watchWake = wakeable && wakeFd_ >= 0;
        for (;;) {
            if (cancel != nullptr && cancel->IsSet()) return kErrorOperationAborted;
            pollfd watch[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
            const int ready = calls_.poll(watch, watchWake ? 2 : 1, SliceTimeoutMs());
            if (ready < 0) {
                if (errno == EINTR) continue;
                return kErrorGenFailure;
            }
            if (ready == 0) continue;
            // Data still queued is read before the hang-up is reported, and before a wake.
            if ((watch[0].revents & events) != 0) return kErrorSuccess;
            if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return kErrorDeviceNotConnected;
            if (watchWake && (watch[1].revents & POLLIN) != 0 && TakeWake()) return kErrorIoPending;
        }
    }

    const hidraw::NodeCalls& calls_;
    const hidraw::Node node_;
    int fd_;
    const bool described_;
    const DescriptorSummary summary_;
    int wakeFd_;  // -1 when the system gave none
};

std::unique_ptr<HidFile> OpenHidraw(std::u16string_view path, Dword* error) {
    hidraw::Node node;
    if (!hidraw::FindNode(path, &node)) {
        *error = kErrorFileNotFound;
        return nullptr;
    }
    const hidraw::NodeCalls& calls = hidraw::CurrentNodeCalls();
    const int fd = calls.open(hidraw::DeviceFile(node).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = OpenErrorOf(errno);
        return nullptr;
    }
    // hidraw would let anyone in: the lock is what makes the open exclusive.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        calls.close(fd);
        *error = lockError == EWOULDBLOCK ? kErrorSharingViolation : OpenErrorOf(lockError);
        return nullptr;
    }
    std::vector<std::uint8_t> descriptor;
    DescriptorSummary summary;
    const bool described = ReadReportDescriptor(calls, fd, node.hidDevice, &descriptor) &&
                           SummarizeReportDescriptor(descriptor.data(), descriptor.size(), &summary);
    *error = kErrorSuccess;
    return std::make_unique<HidrawFile>(calls, std::move(node), fd, described, summary);
}

// The hidraw nodes and the bus's devices as they were when the set was built, as
// SetupDiGetClassDevs takes a snapshot. Each is one device with one interface: the hidraw nodes of
// the HID class, a bus device of the class it presents.
class HidDeviceSet : public DeviceInfoSet {
public:
    HidDeviceSet(std::vector<std::u16string> systemPaths,
                 std::vector<std::shared_ptr<VirtualHidDevice>> bus) {
        for (auto& path : systemPaths) entries_.push_back({std::move(path), HidInterfaceClass()});
        for (const auto& device : bus) entries_.push_back({device->InterfacePath(), device->InterfaceClass()});
    }

    InterfaceLookup EnumInterface(std::uint32_t member, const Guid& interfaceClass) override {
        std::uint32_t seen = 0;
        for (const Entry& entry : entries_) {
            if (entry.interfaceClass != interfaceClass) continue;
            if (seen++ == member) return {kErrorSuccess, true, entry.path};
        }
        return {kErrorNoMoreItems, false, {}};
    }

    Dword EnumDevice(std::uint32_t index, Guid* setupClass) override {
        if (index >= entries_.size()) return kErrorNoMoreItems;
        *setupClass = entries_[index].interfaceClass;
        return kErrorSuccess;
    }

    InterfaceLookup EnumDeviceInterface(std::uint32_t device, std::uint32_t member,
                                        const Guid& interfaceClass) override {
        if (device >= entries_.size() || member != 0 || interfaceClass != entries_[device].interfaceClass)
            return {kErrorNoMoreItems, false, {}};
        return {kErrorSuccess, true, entries_[device].path};
    }

private:
    struct Entry {
        std::u16string path;
        Guid interfaceClass;
    };
    std::vector<Entry> entries_;
};

std::vector<std::u16string> HidrawPaths() {
    std::vector<std::u16string> paths;
    for (const auto& node : hidraw::PresentNodes()) paths.push_back(hidraw::InterfacePath(node));
    return paths;
}

}  // namespace

std::unique_ptr<HidFile> OpenHidFile(std::u16string_view path, Dword* error) {
    Dword ignored;
    if (error == nullptr) error = &ignored;
    if (auto file = hid_bus::Open(path, error)) return file;
    if (*error != kErrorFileNotFound) return nullptr;  // a bus device of that path refused
    return OpenHidraw(path, error);
}

namespace {

// "process 4242 (trevalon-cal)" for every other process with the file open (the same file, by
// its device and inode, whatever name it was opened by), as far as /proc lets this user read;
// "" when it shows none.
std::string ProcessesWithFileOpen(const std::string& file) {
    struct stat wanted {};
    if (::stat(file.c_str(), &wanted) != 0) return {};
    std::string holders;
    std::error_code error;
    const std::string self = std::to_string(::getpid());
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        std::error_code unreadable;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            struct stat open {};
            if (::stat(fd.path().c_str(), &open) != 0 || open.st_dev != wanted.st_dev || open.st_ino != wanted.st_ino)
                continue;
            std::string name;
            std::ifstream(process.path() / "comm") >> name;
            holders += (holders.empty() ? "" : ", ") + ("process " + pid) + (name.empty() ? "" : " (" + name + ")");
            break;
        }
    }
    return holders;
}

}  // namespace

InterfaceUse HidInterfaceUse(std::u16string_view path, std::string* holder) {
    holder->clear();
    InterfaceIdentity ownBus;
    if (hid_bus::Describe(path, &ownBus)) return InterfaceUse::kUnknown;
    hidraw::Node node;
    if (!hidraw::FindNode(path, &node)) return InterfaceUse::kUnknown;
    const std::string file = hidraw::DeviceFile(node);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InterfaceUse::kUnknown;
    // The library's opener holds this lock for as long as its connection is open.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!held) return InterfaceUse::kFree;
    *holder = ProcessesWithFileOpen(file);
    return InterfaceUse::kHeld;
}

Dword DescribeHidInterface(std::u16string_view path, InterfaceIdentity* identity) {
    *identity = {};
    if (hid_bus::Describe(path, identity)) return kErrorSuccess;
    hidraw::Node node;
    if (!hidraw::FindNode(path, &node)) return kErrorFileNotFound;
    // Only what a device that left between the two reads cannot give is taken as gone.
    const Dword serial = hidraw::UsbSerialNumber(node, &identity->serialNumber);
    const Dword port = hidraw::UsbPort(node, &identity->usbPort);
    if (serial == kErrorDeviceNotConnected || port == kErrorDeviceNotConnected) {
        *identity = {};
        return kErrorFileNotFound;
    }
    return kErrorSuccess;
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::PresentInterfaces(const Guid& interfaceClass,
                                                                Dword* error) {
    if (error != nullptr) *error = kErrorSuccess;
    std::vector<std::u16string> system;
    if (interfaceClass == HidInterfaceClass()) system = HidrawPaths();
    return std::make_unique<HidDeviceSet>(std::move(system), hid_bus::DevicesOfClass(interfaceClass));
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::AllPresentDevices(Dword* error) {
    if (error != nullptr) *error = kErrorSuccess;
    return std::make_unique<HidDeviceSet>(HidrawPaths(), hid_bus::Devices());
}

}  // namespace platform
