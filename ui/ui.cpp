#include <atomic>

#include "platform/message_box.h"
#include "ui/backend.h"

namespace ui {
namespace {

std::atomic<WindowSystem*> installed{nullptr};

// A box without owner takes the calling thread's active window as its owner. The owner is
// disabled for the box's life and enabled again after, unless something else had disabled it
// already (a box over a box). Only a window of the calling thread is touched: the window system
// runs on one thread, and a box of another thread has no window to hold.
class BoxOwnerHold final : public platform::MessageBoxOwnerHold {
public:
    platform::MessageBoxOwner Hold(platform::MessageBoxRequest* request) override {
        WindowSystem& system = CurrentWindowSystem();
        platform::MessageBoxOwner owner;
        owner.system = &system;
        const Window active = system.GetActiveWindow();
        if (active == nullptr) return owner;
        if (request->owner == nullptr) {
            request->owner = active;
            owner.chosen = true;
        }
        if (!system.IsWindowEnabled(request->owner)) return owner;
        owner.disabled = request->owner;
        system.EnableWindow(owner.disabled, false);
        return owner;
    }

    void Release(const platform::MessageBoxOwner& owner) override {
        if (owner.disabled != nullptr)
            static_cast<WindowSystem*>(owner.system)->EnableWindow(owner.disabled, true);
    }
};

BoxOwnerHold boxOwnerHold;
// Every program with windows links this front door, so its boxes hold their owners from the start.
[[maybe_unused]] const bool kBoxOwnerHoldInstalled =
    (platform::SetMessageBoxOwnerHold(&boxOwnerHold), true);

}  // namespace

WindowSystem& CurrentWindowSystem() {
    WindowSystem* system = installed.load(std::memory_order_acquire);
    return system != nullptr ? *system : PlatformWindowSystem();
}

void InstallWindowSystem(WindowSystem* system) {
    installed.store(system, std::memory_order_release);
}

}  // namespace ui
