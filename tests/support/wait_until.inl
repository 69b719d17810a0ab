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

}  // namespace testsupport
