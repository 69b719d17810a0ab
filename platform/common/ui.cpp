/*
 * Picks the window system in use: the one last installed, or the platform's own when none, or
 * null, was installed.
 */
#include <atomic>

#include "platform/common/ui_backend.h"

namespace platform::ui {
namespace {

std::atomic<WindowSystem*> installed{nullptr};

}  // namespace

WindowSystem& CurrentWindowSystem() {
    WindowSystem* system = installed.load(std::memory_order_acquire);
    return system != nullptr ? *system : PlatformWindowSystem();
}

void InstallWindowSystem(WindowSystem* system) {
    installed.store(system, std::memory_order_release);
}

}  // namespace platform::ui
