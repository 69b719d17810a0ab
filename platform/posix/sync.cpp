// Events, critical sections and threads on the C++ library. All events share one mutex: a wait
// for any of several events then needs no lock ordering, and the program waits on few events.
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"

namespace platform {
namespace {

// The Windows limit on one multiple wait, kept here so that both backends refuse the same calls.
constexpr std::uint32_t kMaximumWaitObjects = 64;
// GetExitCodeThread's answer for a thread that still runs.
constexpr std::uint32_t kStillActive = 259;

struct EventShared {
    std::mutex mutex;
    std::condition_variable anySet;  // for waits on several events
    int multipleWaiters = 0;
};

void RenewInForkedChild();

// Never destroyed: detached threads may still set events while the process exits.
EventShared*& SharedSlot() {
    static EventShared* shared = [] {
        RunInForkedChildren(&RenewInForkedChild);
        return new EventShared;
    }();
    return shared;
}

EventShared& Shared() { return *SharedSlot(); }

// The parent's threads are not in the child, but may have held the lock at the fork.
void RenewInForkedChild() { SharedSlot() = new EventShared; }

}  // namespace

struct Event::Impl {
    bool set = false;
    std::condition_variable changed;
};

struct EventAccess {
    static bool IsSetLocked(Event& event) { return event.impl_->set; }
};

Event::Event() : impl_(std::make_unique<Impl>()) {}
Event::~Event() = default;

void Event::Set() {
    EventShared& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    impl_->set = true;
    impl_->changed.notify_all();
    if (shared.multipleWaiters > 0) shared.anySet.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    impl_->set = false;
}

Dword Event::Wait(Dword ms) {
    EventShared& shared = Shared();
    if (ms == kInfinite) {
        std::unique_lock<std::mutex> lock(shared.mutex);
        impl_->changed.wait(lock, [this] { return impl_->set; });
        return kWaitObject0;
    }
    const auto deadline = std::chrono::steady_clock::now() + ToWallDuration(ms);
    std::unique_lock<std::mutex> lock(shared.mutex);
    return impl_->changed.wait_until(lock, deadline, [this] { return impl_->set; })
               ? kWaitObject0
               : kWaitTimeout;
}

bool Event::IsSet() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return impl_->set;
}

Dword WaitForEvent(Event* event, Dword ms) {
    if (event == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    return event->Wait(ms);
}

Dword WaitForAnyEvent(Event* const* events, std::uint32_t count, Dword ms) {
    if (events == nullptr || count == 0 || count > kMaximumWaitObjects) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            SetLastError(kErrorInvalidHandle);
            return kWaitFailed;
        }
    }
    const bool bounded = ms != kInfinite;
    const auto deadline = std::chrono::steady_clock::now() +
                          (bounded ? ToWallDuration(ms) : std::chrono::microseconds(0));
    EventShared& shared = Shared();
    std::unique_lock<std::mutex> lock(shared.mutex);
    // The lowest index wins when several are set, as with WaitForMultipleObjects.
    auto firstSet = [&]() -> Dword {
        for (std::uint32_t i = 0; i < count; ++i)
            if (EventAccess::IsSetLocked(*events[i])) return kWaitObject0 + i;
        return kWaitTimeout;
    };
    ++shared.multipleWaiters;
    Dword result = firstSet();
    while (result == kWaitTimeout) {
        if (!bounded) {
            shared.anySet.wait(lock);
        } else if (shared.anySet.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = firstSet();
            break;
        }
        result = firstSet();
    }
    --shared.multipleWaiters;
    return result;
}

struct CriticalSection::Impl {
    std::mutex mutex;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::Enter() { impl_->mutex.lock(); }
void CriticalSection::Leave() { impl_->mutex.unlock(); }

// Shared by the owner and the running thread, so either may be the last to let go.
struct Thread::Impl {
    Body body;
    std::atomic<std::uint32_t> exitCode{kStillActive};
    Event finished;
    std::thread thread;  // touched by the owner only
};

Thread::Thread() = default;

Thread::~Thread() { Detach(); }

bool Thread::Start(Body body) {
    if (impl_ && impl_->thread.joinable()) {
        // The previous thread was neither joined nor detached.
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    auto impl = std::make_shared<Impl>();
    impl->body = std::move(body);
    try {
        impl->thread = std::thread([impl] {
            const std::uint32_t code = impl->body();
            impl->body = nullptr;  // what the body holds goes before anyone learns of the end
            impl->exitCode = code;
            impl->finished.Set();
        });
    } catch (const std::system_error&) {
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

Dword Thread::Join(Dword ms) {
    if (!impl_) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    const Dword result = impl_->finished.Wait(ms);
    if (result == kWaitObject0 && impl_->thread.joinable()) impl_->thread.join();
    return result;
}

void Thread::Detach() {
    if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

bool Thread::Started() const { return impl_ != nullptr; }

std::uint32_t Thread::ExitCode() const { return impl_ ? impl_->exitCode.load() : 0; }

}  // namespace platform
