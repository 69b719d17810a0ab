// One caller at a time, in the order they came: every export that uses the connection or the
// library's caches holds the caller lock for its whole exchange (an upload from the first packet to
// the checksum), so a second thread waits for the first and then gets its own answer. Callers are
// served by ticket, in arrival order: a thread that calls in a loop takes a new ticket each time
// and queues behind everyone who came meanwhile, so a waiting call is served within the time of
// the calls ahead of it. The lock is recursive: a progress callback that calls the library goes
// on. The poll thread never takes it.
#pragma once

#include <cstdint>

namespace tessel {

class CallerLock {
public:
    CallerLock();
    ~CallerLock();
    CallerLock(const CallerLock&) = delete;
    CallerLock& operator=(const CallerLock&) = delete;
};

// A pause at the end of an exchange (the settle after a paced command): the outermost holder hands
// the lock to the next caller first, since nothing of its own exchange is left to guard, and its
// CallerLock then lets go of nothing. A nested holder (a progress callback's call) pauses holding
// it, as the exchange around it still runs.
void PauseAfterExchange(std::uint32_t ms);

}  // namespace tessel
