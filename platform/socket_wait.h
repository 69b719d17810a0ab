// Waiting on a network connection's socket, bounded on the platform clock: for a client library that
// hands out its socket (libpq) and leaves the waiting to its caller. POSIX only: nothing on Windows
// talks to a server.
#pragma once

#include <cstdint>

namespace platform {

enum class SocketWait { kReady, kTimedOut, kFailed };
enum class SocketDirection { kRead, kWrite };

// Waits at most ms platform milliseconds until the socket can be read (or written), or has failed
// or been closed by the peer (kReady then: the next read says which).
SocketWait WaitForSocket(int socket, SocketDirection direction, std::uint32_t ms);

}  // namespace platform
