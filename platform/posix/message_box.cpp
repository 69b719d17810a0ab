// Message boxes without a desktop: a handler if one is installed, otherwise the box goes to the
// debug output and is answered with its default button. Either way the box holds its owner still
// while it is up, as the system's box does.
#include "platform/message_box.h"

#include "platform/common/callback_slot.h"
#include "platform/debug_output.h"
#include "platform/ui.h"
#include "platform/utf16.h"

namespace platform {
namespace {

CallbackSlot<MessageBoxHandler>& Handler() {
    static auto* slot = new CallbackSlot<MessageBoxHandler>;
    return *slot;
}

// The owner is disabled for the box's life and enabled again after, unless something else had
// disabled it already (a box over a box). Only a window of the calling thread is touched: the
// window system runs on one thread, and a box of another thread has no window to hold.
class OwnerHold {
public:
    explicit OwnerHold(MessageBoxRequest* request) : system_(ui::CurrentWindowSystem()) {
        const ui::Window active = system_.GetActiveWindow();
        if (active == nullptr) return;
        if (request->owner == nullptr) request->owner = active;
        if (!system_.IsWindowEnabled(request->owner)) return;
        owner_ = request->owner;
        system_.EnableWindow(owner_, false);
    }
    ~OwnerHold() {
        if (owner_ != nullptr) system_.EnableWindow(owner_, true);
    }
    OwnerHold(const OwnerHold&) = delete;
    OwnerHold& operator=(const OwnerHold&) = delete;

private:
    ui::WindowSystem& system_;
    ui::Window owner_ = nullptr;
};

int Show(MessageBoxRequest request) {
    OwnerHold hold(&request);
    int answer = 0;
    if (Handler().With([&](const MessageBoxHandler& handler) { answer = handler(request); }))
        return answer;
    DebugOutput(u"MessageBox [" + request.caption + u"]: " + request.text + u"\n");
    return (request.flags & 0xF) == kMbYesNo ? kIdYes : kIdOk;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler().Replace(std::move(handler)); }

int ShowMessageBox(void* owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t flags) {
    return Show(MessageBoxRequest{owner, std::u16string(text), std::u16string(caption), flags});
}

int ShowMessageBoxA(void* owner, std::string_view text, std::string_view caption,
                    std::uint32_t flags) {
    return Show(MessageBoxRequest{owner, Widen(text), Widen(caption), flags});
}

}  // namespace platform
