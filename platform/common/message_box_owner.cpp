#include "platform/common/message_box_owner.h"

#include <atomic>

namespace platform {
namespace {

// Constant-initialized: a window system may install itself during static initialization.
std::atomic<MessageBoxOwnerHold*> installed{nullptr};

}  // namespace

void SetMessageBoxOwnerHold(MessageBoxOwnerHold* hold) {
    installed.store(hold, std::memory_order_release);
}

MessageBoxOwnerHold* InstalledMessageBoxOwnerHold() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace platform
