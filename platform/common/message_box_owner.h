// What a message box does to its owner in a window system of the program's own (the headless one,
// a desktop toolkit): the system's MessageBox is not there to do it. The window system says how
// (SetMessageBoxOwnerHold); this holds the owner for the box's life.
#pragma once

#include "platform/message_box.h"

namespace platform {

MessageBoxOwnerHold* InstalledMessageBoxOwnerHold();

class MessageBoxOwnerScope {
public:
    explicit MessageBoxOwnerScope(MessageBoxRequest* request)
        : hold_(InstalledMessageBoxOwnerHold()) {
        if (hold_ != nullptr) owner_ = hold_->Hold(request);
    }
    ~MessageBoxOwnerScope() {
        if (hold_ != nullptr) hold_->Release(owner_);
    }
    MessageBoxOwnerScope(const MessageBoxOwnerScope&) = delete;
    MessageBoxOwnerScope& operator=(const MessageBoxOwnerScope&) = delete;

    // Whether the owner the box now has was chosen here (a window of that window system).
    bool OwnerChosen() const { return owner_.chosen; }

private:
    MessageBoxOwnerHold* hold_;
    MessageBoxOwner owner_;
};

}  // namespace platform
