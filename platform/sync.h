// Events, critical sections and threads with Windows semantics and results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/errors.h"

namespace platform {

// A manual-reset event, created non-signalled.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to ms platform milliseconds (kInfinite: no bound): kWaitObject0 or kWaitTimeout.
    Dword Wait(Dword ms);
    // Tests the event without waiting.
    bool IsSet();

    struct Impl;

private:
    // The backend reaches the system object behind an event (multiple waits, overlapped I/O).
    friend struct EventAccess;
    std::unique_ptr<Impl> impl_;
};

// Waits on an event that may not exist: a null event gives kWaitFailed with last error 6, as a
// wait on a closed handle does.
Dword WaitForEvent(Event* event, Dword ms);

// Waits until any of the events is set: the index of the first set event (kWaitObject0 + i), or
// kWaitTimeout.
Dword WaitForAnyEvent(Event* const* events, std::uint32_t count, Dword ms);

// A non-recursive use of a critical section; usable with std::lock_guard.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();
    void lock() { Enter(); }
    void unlock() { Leave(); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A thread whose body returns an exit code. It is stopped cooperatively: the body watches an event
// of its owner. Destroying a Thread that still runs detaches it.
class Thread {
public:
    using Body = std::function<std::uint32_t()>;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body at once. false with the last error set when no thread could be made.
    bool Start(Body body);
    // Waits up to ms platform milliseconds for the end: kWaitObject0 or kWaitTimeout
    // (kWaitFailed when never started). After kWaitObject0 the thread is joined.
    Dword Join(Dword ms);
    // Lets a thread that did not end in time go on by itself; it frees what it owns when it ends.
    void Detach();
    bool Started() const;
    std::uint32_t ExitCode() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
