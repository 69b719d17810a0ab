// The uevent listener: a netlink socket on the kernel's group, read by a thread of its own that a
// pipe wakes for stopping.
#include "platform/device_events.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/debug_output.h"
#include "platform/posix/uevent.h"
#include "platform/sync.h"

namespace platform {
namespace {

// Larger than any uevent (the kernel's are at most 2 KiB, relayed ones a little more).
constexpr std::size_t kMessageBufferSize = 16384;
// A sender address long enough to hold the sender's port (the groups behind it are not needed).
constexpr std::size_t kSenderPortEnd = offsetof(sockaddr_nl, nl_pid) + sizeof(sockaddr_nl::nl_pid);

// A code with no closer match falls to the general failure, so a refusal is never reported as
// success: EMFILE, for instance, gives 31.
Dword SocketErrorOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case ENOMEM:
        case ENOBUFS: return kErrorNotEnoughMemory;
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT: return kErrorNotSupported;
        default: return kErrorGenFailure;
    }
}

// Owns the socket and both pipe ends from construction on, so whoever holds the object must not
// close them.
class UeventWatch : public HidDeviceWatch {
public:
    UeventWatch(int socket, int wakeRead, int wakeWrite, std::uint16_t vendorId, Callback callback)
        : socket_(socket), wakeRead_(wakeRead), wakeWrite_(wakeWrite), vendorId_(vendorId),
          callback_(std::move(callback)) {}

    // The order matters: the flag goes up before the wake byte, and the descriptors are closed
    // only after the join, since the thread polls them until it ends. A callback in progress is
    // waited for, so a callback must not destroy its own watch.
    ~UeventWatch() override {
        stopping_.store(true);
        const char wake = 1;
        while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.Join(kInfinite);  // the thread ends at its next look at the pipe
        ::close(socket_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }

    // Kept apart from the constructor so that the thread sees a fully built object and a failed
    // start can be reported.
    bool Start() {
        return thread_.Start([this] {
            Listen();
            return 0u;
        });
    }

private:
    void Listen() {
        std::vector<std::uint8_t> buffer(kMessageBufferSize);
        while (!stopping_.load()) {
            pollfd watched[2] = {{socket_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            // There is no timeout: an idle thread sleeps here until a uevent or the destructor's
            // byte arrives.
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stopping is looked at before the socket, so a message that arrives together with the
            // wake byte is not delivered.
            if (stopping_.load() || (watched[1].revents & POLLIN) != 0) return;
            if ((watched[0].revents & POLLIN) != 0) Receive(&buffer);
        }
    }

    void Receive(std::vector<std::uint8_t>* buffer) {
        sockaddr_nl sender{};
        iovec data{buffer->data(), buffer->size()};
        msghdr message{};
        message.msg_name = &sender;
        // recvmsg replaces this with the sender address's real length, which must reach the end of
        // nl_pid (offset 4 plus 4 bytes, so 8) before that field is believed.
        message.msg_namelen = sizeof sender;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // If the message poll saw is gone, this returns at once; a blocking read would leave the
        // thread deaf to the wake pipe. A truncated message is dropped whole.
        const ssize_t length = ::recvmsg(socket_, &message, MSG_DONTWAIT);
        if (length <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return;
        // A message without a netlink sender address cannot be shown to come from the kernel.
        const std::uint32_t senderPort =
            message.msg_namelen >= kSenderPortEnd && sender.nl_family == AF_NETLINK
                ? sender.nl_pid
                : ~uevent::kKernelPort;
        if (senderPort != uevent::kKernelPort) {
            DebugOutput(u"Device watch: a message not sent by the kernel was ignored.\n");
            return;
        }
        HidDeviceChange change;
        // The callback runs on this thread, so the next uevent is not read until it returns.
        if (uevent::HidrawChange(senderPort, buffer->data(), static_cast<std::size_t>(length),
                                 vendorId_, &change))
            callback_(change);
    }

    const int socket_;
    const int wakeRead_;
    const int wakeWrite_;
    const std::uint16_t vendorId_;
    const Callback callback_;
    std::atomic<bool> stopping_{false};
    Thread thread_;
};

}  // namespace

std::unique_ptr<HidDeviceWatch> HidDeviceWatch::Start(std::uint16_t vendorId, Callback callback,
                                                      Dword* error) {
    Dword ignored;
    if (error == nullptr) error = &ignored;
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (socket < 0) {
        *error = SocketErrorOf(errno);
        return nullptr;
    }
    // nl_pid stays 0, which lets the kernel pick a unique port, so several watches can coexist in
    // one process.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = uevent::kKernelGroup;
    int wake[2] = {-1, -1};
    // Only the socket needs closing on failure: pipe2 is not reached when bind fails, and creates
    // no descriptors when it fails itself.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(wake, O_CLOEXEC) != 0) {
        *error = SocketErrorOf(errno);
        ::close(socket);
        return nullptr;
    }
    // From here the watch's destructor closes the descriptors, on the failure path below too.
    auto watch = std::make_unique<UeventWatch>(socket, wake[0], wake[1], vendorId, std::move(callback));
    if (!watch->Start()) {
        *error = GetLastError();
        return nullptr;
    }
    *error = kErrorSuccess;
    return watch;
}

}  // namespace platform
