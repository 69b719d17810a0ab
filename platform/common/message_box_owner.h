// What a message box does to its owner in a window system of the program's own (the headless one,
// a desktop toolkit): the system's MessageBox is not there to do it.
#pragma once

#include "platform/message_box.h"
#include "platform/ui.h"

namespace platform {

// A box without owner takes the calling thread's active window as its owner. The owner is
// disabled for the box's life and enabled again after, unless something else had disabled it
// already (a box over a box). Only a window of the calling thread is touched: the window system
// runs on one thread, and a box of another thread has no window to hold.
class MessageBoxOwnerHold {
public:
    explicit MessageBoxOwnerHold(MessageBoxRequest* request)
        : system_(ui::CurrentWindowSystem()) {
        const ui::Window active = system_.GetActiveWindow();
        if (active == nullptr) return;
        if (request->owner == nullptr) {
            request->owner = active;
            ownerChosen_ = true;
        }
        if (!system_.IsWindowEnabled(request->owner)) return;
        owner_ = request->owner;
        system_.EnableWindow(owner_, false);
    }
    ~MessageBoxOwnerHold() {
        if (owner_ != nullptr) system_.EnableWindow(owner_, true);
    }
    MessageBoxOwnerHold(const MessageBoxOwnerHold&) = delete;
    MessageBoxOwnerHold& operator=(const MessageBoxOwnerHold&) = delete;

    // Whether the owner the box now has was chosen here (a window of that window system).
    bool OwnerChosen() const { return ownerChosen_; }

private:
    ui::WindowSystem& system_;
    ui::Window owner_ = nullptr;
    bool ownerChosen_ = false;
};

}  // namespace platform
