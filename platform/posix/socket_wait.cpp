#include "platform/socket_wait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

#include "platform/clock.h"

namespace platform {

SocketWait WaitForSocket(int socket, SocketDirection direction, std::uint32_t ms) {
    if (socket < 0) return SocketWait::kFailed;
    const std::uint32_t start = GetTickCount();
    for (;;) {
        const std::uint32_t spent = GetTickCount() - start;
        if (spent >= ms && ms != 0) return SocketWait::kTimedOut;
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(ToWallDuration(ms - spent));
        pollfd entry{};
        entry.fd = socket;
        entry.events = direction == SocketDirection::kRead ? POLLIN : POLLOUT;
        // At least 1 ms: a rounded-down 0 would return at once and spin.
        const int result = ::poll(&entry, 1, static_cast<int>(wall.count() > 0 ? wall.count() : 1));
        if (result > 0) return SocketWait::kReady;
        if (result < 0 && errno != EINTR) return SocketWait::kFailed;
        if (result == 0 && ms == 0) return SocketWait::kTimedOut;
    }
}

}  // namespace platform
