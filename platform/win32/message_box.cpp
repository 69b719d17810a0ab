// Message boxes: the installed handler, else the real MessageBox. A box without owner takes the
// calling thread's active window as its owner, or is task-modal when there is none, so that no
// window of the program takes input behind it. Under a window system of the program's own (the
// headless one in tests) the box holds that system's active window as the real box would.
#include "platform/message_box.h"

#include <string>

#include "platform/common/callback_slot.h"
#include "platform/common/message_box_owner.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

CallbackSlot<MessageBoxHandler>& Handler() {
    static auto* slot = new CallbackSlot<MessageBoxHandler>;
    return *slot;
}

// With no owner at all, the box is task-modal: the thread's windows wait for it.
UINT SystemFlags(HWND owner, std::uint32_t flags) {
    return owner != nullptr ? flags : flags | kMbTaskModal;
}

// Shows the box; system(owner, flags) shows the real one when no handler answers it.
template <typename SystemBox>
int Show(MessageBoxRequest request, SystemBox system) {
    MessageBoxOwnerScope hold(&request);
    if (request.owner == nullptr) request.owner = ::GetActiveWindow();
    int answer = 0;
    if (Handler().With([&](const MessageBoxHandler& handler) { answer = handler(request); }))
        return answer;
    // A window of another window system is no window to the real box.
    const HWND owner = hold.OwnerChosen() ? nullptr : static_cast<HWND>(request.owner);
    return system(owner, SystemFlags(owner, request.flags));
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler().Replace(std::move(handler)); }

int ShowMessageBox(void* owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t flags) {
    const std::wstring wideText = win32::ToWide(text);
    const std::wstring title = win32::ToWide(caption);
    return Show({owner, std::u16string(text), std::u16string(caption), flags},
                [&](HWND systemOwner, UINT systemFlags) {
                    // An empty caption leaves the system's default title ("Error").
                    return ::MessageBoxW(systemOwner, wideText.c_str(),
                                         caption.empty() ? nullptr : title.c_str(), systemFlags);
                });
}

int ShowMessageBoxA(void* owner, std::string_view text, std::string_view caption,
                    std::uint32_t flags) {
    const std::string narrowText(text), narrowCaption(caption);
    return Show({owner, Widen(text), Widen(caption), flags},
                [&](HWND systemOwner, UINT systemFlags) {
                    return ::MessageBoxA(systemOwner, narrowText.c_str(), narrowCaption.c_str(),
                                         systemFlags);
                });
}

}  // namespace platform
