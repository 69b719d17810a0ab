/*
 * Waits for a condition by running the installed loop on the thread that installed it, and by
 * sleeping between checks on other threads or when no loop is set.
 */
#include "platform/window_thread_wait.h"

#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr std::uint32_t kLookEveryMs = 5;

std::mutex installed;
WindowThreadWaitLoop windowLoop;
std::thread::id windowThread;

}  // namespace

void SetWindowThreadWaitLoop(WindowThreadWaitLoop loop) {
    std::lock_guard<std::mutex> lock(installed);
    windowLoop = std::move(loop);
    windowThread = std::this_thread::get_id();
}

void WaitUntil(const std::function<bool()>& finished) {
    WindowThreadWaitLoop loop;
    {
        // The loop is copied out so that it runs without the lock held.
        std::lock_guard<std::mutex> lock(installed);
        if (windowLoop && windowThread == std::this_thread::get_id()) loop = windowLoop;
    }
    if (loop) {
        loop(finished);
        return;
    }
    while (!finished()) Sleep(kLookEveryMs);
}

}  // namespace platform
