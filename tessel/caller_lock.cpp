#include "tessel/caller_lock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "tessel/connection.h"

namespace tessel {
namespace {

// A recursive ticket lock: each first entry of a thread draws the next ticket and waits until the
// ticket being served is its own.
struct CallerQueue {
    std::mutex mutex;
    std::condition_variable turn;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
    std::thread::id holder;
    unsigned depth = 0;

    void Enter() {
        std::unique_lock<std::mutex> lock(mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (depth != 0 && holder == self) {
            ++depth;
            return;
        }
        const std::uint64_t ticket = nextTicket++;
        // Unbounded by design: the holder's exchange is bounded, and so is every one queued ahead.
        turn.wait(lock, [&] { return serving == ticket; });
        holder = self;
        depth = 1;
    }

    // Leaves one level; a thread that handed the lock on already leaves nothing.
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex);
        if (depth == 0 || holder != std::this_thread::get_id()) return;
        if (--depth == 0) HandOnLocked();
    }

    // True when the calling thread held it at the outermost level and has now handed it on.
    bool HandOnIfOutermost() {
        std::lock_guard<std::mutex> lock(mutex);
        if (depth != 1 || holder != std::this_thread::get_id()) return false;
        depth = 0;
        HandOnLocked();
        return true;
    }

    void HandOnLocked() {
        holder = std::thread::id();
        ++serving;
        turn.notify_all();
    }
};

void RenewInForkedChild();

// Never destroyed: a thread may still call in while the process exits.
CallerQueue*& QueueSlot() {
    static CallerQueue* slot = [] {
        // A library that stays mapped: its threads and its fork handler outlive any unload.
        platform::KeepModuleLoaded();
        platform::RunInForkedChildren(&RenewInForkedChild);
        return new CallerQueue;
    }();
    return slot;
}

CallerQueue& Queue() { return *QueueSlot(); }

// Another thread of the parent may have held the lock or waited for it at the fork; in the child
// it never lets go, and its tickets would never come up. The child starts a queue of its own.
void RenewInForkedChild() {
    QueueSlot() = new CallerQueue;
    AbandonConnectionInForkedChild();
}

}  // namespace

CallerLock::CallerLock() { Queue().Enter(); }

// The export's last error is set by now; handing the lock on (a condition variable's notify) may
// change the system's on Windows, so it is kept across.
CallerLock::~CallerLock() {
    const platform::Dword error = platform::GetLastError();
    Queue().Leave();
    platform::SetLastError(error);
}

void PauseAfterExchange(std::uint32_t ms) {
    Queue().HandOnIfOutermost();
    platform::Sleep(ms);
}

}  // namespace tessel
