// Events, critical sections and threads on the Windows objects themselves, so that an event can
// also end an overlapped read (platform/win32/hid.cpp).
#include "platform/win32/sync_native.h"

#include <atomic>
#include <chrono>
#include <new>

#include "platform/clock.h"

namespace platform {
namespace win32 {

DWORD WaitForHandles(const HANDLE* handles, DWORD count, Dword ms) {
    if (ms == kInfinite) return ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    using Wall = std::chrono::steady_clock;
    const auto deadline = Wall::now() + ToWallDuration(ms);
    for (;;) {
        const auto now = Wall::now();
        using std::chrono::milliseconds;
        const milliseconds left = now < deadline
                                      ? std::chrono::duration_cast<milliseconds>(deadline - now)
                                      : milliseconds(0);
        const DWORD result =
            ::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(left.count()));
        if (result != WAIT_TIMEOUT || Wall::now() >= deadline) return result;
        if (left.count() == 0) ::Sleep(0);  // less than a millisecond to go
    }
}

}  // namespace win32

Event::Event() : impl_(std::make_unique<Impl>()) {
    impl_->handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (impl_->handle == nullptr) throw std::bad_alloc();
}

Event::~Event() { ::CloseHandle(impl_->handle); }

void Event::Set() { ::SetEvent(impl_->handle); }

void Event::Reset() { ::ResetEvent(impl_->handle); }

Dword Event::Wait(Dword ms) { return win32::WaitForHandles(&impl_->handle, 1, ms); }

bool Event::IsSet() { return ::WaitForSingleObject(impl_->handle, 0) == WAIT_OBJECT_0; }

Dword WaitForEvent(Event* event, Dword ms) {
    if (event == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return kWaitFailed;
    }
    return event->Wait(ms);
}

Dword WaitForAnyEvent(Event* const* events, std::uint32_t count, Dword ms) {
    if (events == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitFailed;
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return kWaitFailed;
        }
        handles[i] = EventAccess::Native(*events[i]);
    }
    return win32::WaitForHandles(handles, count, ms);
}

struct CriticalSection::Impl {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {
    ::InitializeCriticalSection(&impl_->section);
}
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(&impl_->section); }
void CriticalSection::Enter() { ::EnterCriticalSection(&impl_->section); }
void CriticalSection::Leave() { ::LeaveCriticalSection(&impl_->section); }

// Shared by the owner and the running thread, so either may be the last to let go.
struct Thread::Impl {
    Body body;
    std::atomic<std::uint32_t> exitCode{STILL_ACTIVE};
    Event finished;
    HANDLE handle = nullptr;  // touched by the owner only; null once joined or detached
};

namespace {

DWORD WINAPI ThreadMain(void* parameter) {
    // The thread's own reference, handed over by Start.
    const std::unique_ptr<std::shared_ptr<Thread::Impl>> self(
        static_cast<std::shared_ptr<Thread::Impl>*>(parameter));
    Thread::Impl& impl = **self;
    const std::uint32_t code = impl.body();
    impl.body = nullptr;  // what the body holds goes before anyone learns of the end
    impl.exitCode = code;
    impl.finished.Set();
    return code;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { Detach(); }

bool Thread::Start(Body body) {
    if (impl_ && impl_->handle != nullptr) {
        // The previous thread was neither joined nor detached.
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto impl = std::make_shared<Impl>();
    impl->body = std::move(body);
    auto* reference = new std::shared_ptr<Impl>(impl);
    impl->handle = ::CreateThread(nullptr, 0, ThreadMain, reference, 0, nullptr);
    if (impl->handle == nullptr) {
        const DWORD error = ::GetLastError();
        delete reference;
        ::SetLastError(error);
        return false;
    }
    impl_ = std::move(impl);
    return true;
}

Dword Thread::Join(Dword ms) {
    if (!impl_) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return kWaitFailed;
    }
    if (impl_->handle == nullptr) return impl_->finished.Wait(ms);  // joined or detached before
    // The thread's handle is signalled only when the thread has fully ended.
    const DWORD result = win32::WaitForHandles(&impl_->handle, 1, ms);
    if (result == WAIT_OBJECT_0) {
        ::CloseHandle(impl_->handle);
        impl_->handle = nullptr;
    }
    return result;
}

void Thread::Detach() {
    if (impl_ && impl_->handle != nullptr) {
        ::CloseHandle(impl_->handle);
        impl_->handle = nullptr;
    }
}

bool Thread::Started() const { return impl_ != nullptr; }

std::uint32_t Thread::ExitCode() const { return impl_ ? impl_->exitCode.load() : 0; }

}  // namespace platform
