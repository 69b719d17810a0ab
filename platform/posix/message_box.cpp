// Message boxes without a desktop: a handler if one is installed, otherwise the box goes to the
// debug output and is answered with its default button. Either way the box holds its owner still
// while it is up, as the system's box does.
#include "platform/message_box.h"

#include "platform/common/callback_slot.h"
#include "platform/common/message_box_owner.h"
#include "platform/debug_output.h"
#include "platform/utf16.h"

namespace platform {
namespace {

CallbackSlot<MessageBoxHandler>& Handler() {
    static auto* slot = new CallbackSlot<MessageBoxHandler>;
    return *slot;
}

int Show(MessageBoxRequest request) {
    MessageBoxOwnerScope hold(&request);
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
