// The process a library lives in: it may fork, and it may unload the library while threads of the
// library still run.
#pragma once

#include <functional>
#include <new>

namespace platform {

// Registers handler to run in the child of every later fork(), before fork returns there; the
// child then has this one thread only. Nothing on Windows, which has no fork.
void RunInForkedChildren(void (*handler)());

// Keeps the module holding this code mapped until the process ends, whatever its users unload: a
// thread of it (a poll thread, a simulated device) may outlive the last FreeLibrary or dlclose.
// Windows pins the module here; the shared library on Linux is linked with -z nodelete, so here it
// does nothing.
void KeepModuleLoaded();

// The locks of an object that lives across forks (a simulated device, a cache): a thread of the
// parent may hold one at the fork, and that thread is not in the child to let go. While a
// ForkRenewal lives, the child of every fork runs its renew function before fork returns there,
// which makes the owner's locks afresh (RenewInPlace). What they guard stays as the parent's
// threads left it. Declare it after the locks it renews, so that it goes first.
class ForkRenewal {
public:
    explicit ForkRenewal(std::function<void()> renew);
    ~ForkRenewal();
    ForkRenewal(const ForkRenewal&) = delete;
    ForkRenewal& operator=(const ForkRenewal&) = delete;

    // Runs by itself in every forked child; public for the registry's handler.
    void Renew() const { renew_(); }

private:
    std::function<void()> renew_;
};

// A lock (mutex, condition variable, critical section) made afresh where it lies, the old one
// neither unlocked nor ended: only for a forked child, where nothing waits on the old one.
template <typename Lock>
void RenewInPlace(Lock& lock) {
    ::new (static_cast<void*>(&lock)) Lock();
}

}  // namespace platform
