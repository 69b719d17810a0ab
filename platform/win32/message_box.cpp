// Message boxes: the installed handler, else the real MessageBox. A box without owner takes the
// calling thread's active window as its owner, or is task-modal when there is none, so that no
// window of the program takes input behind it.
#include "platform/message_box.h"

#include <string>

#include "platform/common/callback_slot.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

CallbackSlot<MessageBoxHandler>& Handler() {
    static auto* slot = new CallbackSlot<MessageBoxHandler>;
    return *slot;
}

bool AskHandler(const MessageBoxRequest& request, int* answer) {
    return Handler().With([&](const MessageBoxHandler& handler) { *answer = handler(request); });
}

// A box without owner: the calling thread's active window, if any.
void* ChooseOwner(void* owner) { return owner != nullptr ? owner : ::GetActiveWindow(); }

// With no owner at all, the box is task-modal: the thread's windows wait for it.
UINT SystemFlags(void* owner, std::uint32_t flags) {
    return owner != nullptr ? flags : flags | kMbTaskModal;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler().Replace(std::move(handler)); }

int ShowMessageBox(void* owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t flags) {
    owner = ChooseOwner(owner);
    int answer = 0;
    if (AskHandler({owner, std::u16string(text), std::u16string(caption), flags}, &answer))
        return answer;
    // An empty caption leaves the system's default title ("Error").
    const std::wstring title = win32::ToWide(caption);
    return ::MessageBoxW(static_cast<HWND>(owner), win32::ToWide(text).c_str(),
                         caption.empty() ? nullptr : title.c_str(), SystemFlags(owner, flags));
}

int ShowMessageBoxA(void* owner, std::string_view text, std::string_view caption,
                    std::uint32_t flags) {
    owner = ChooseOwner(owner);
    int answer = 0;
    if (AskHandler({owner, Widen(text), Widen(caption), flags}, &answer)) return answer;
    return ::MessageBoxA(static_cast<HWND>(owner), std::string(text).c_str(),
                         std::string(caption).c_str(), SystemFlags(owner, flags));
}

}  // namespace platform
