#include "tessel/caller_lock.h"

#include <atomic>

#include "platform/process.h"
#include "tessel/connection.h"

namespace tessel {
namespace {

void RenewInForkedChild();

// Never destroyed: a thread may still call in while the process exits.
std::atomic<std::recursive_mutex*>& LockSlot() {
    static std::atomic<std::recursive_mutex*> slot{[] {
        // A library that stays mapped: its threads and its fork handler outlive any unload.
        platform::KeepModuleLoaded();
        platform::RunInForkedChildren(&RenewInForkedChild);
        return new std::recursive_mutex;
    }()};
    return slot;
}

// Another thread of the parent may have held the lock at the fork; in the child it never lets go.
void RenewInForkedChild() {
    LockSlot().store(new std::recursive_mutex);
    AbandonConnectionInForkedChild();
}

}  // namespace

CallerLock::CallerLock() : held_(LockSlot().load()) { held_->lock(); }

CallerLock::~CallerLock() { held_->unlock(); }

}  // namespace tessel
