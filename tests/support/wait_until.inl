#include <thread>

#include "platform/clock.h"

namespace testsupport {

template <typename Condition>
bool WaitUntil(Condition condition, unsigned timeoutMs) {
    const std::uint32_t start = platform::GetTickCount();
    while (!condition()) {
        if (platform::GetTickCount() - start >= timeoutMs) return condition();
        platform::Sleep(1);
    }
    return true;
}

template <typename Condition>
bool WaitPatiently(Condition condition, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace testsupport
