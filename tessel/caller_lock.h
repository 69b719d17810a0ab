// One caller at a time: every export that uses the connection or the library's caches holds the
// caller lock for its whole exchange (an upload from the first packet to the checksum), so a
// second thread waits for the first and then gets its own answer. The lock is recursive: an export
// that calls another, or a progress callback that calls the library, goes on. The poll thread
// never takes it.
#pragma once

#include <mutex>

namespace tessel {

class CallerLock {
public:
    CallerLock();
    ~CallerLock();
    CallerLock(const CallerLock&) = delete;
    CallerLock& operator=(const CallerLock&) = delete;

private:
    std::recursive_mutex* held_;
};

}  // namespace tessel
