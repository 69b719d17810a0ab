// Modal message boxes. On Windows the real MessageBoxW; elsewhere, without a handler (the Linux
// desktop window system installs one), the box is written to the debug output and answered with
// its default button.
// Tests install a handler that records the box and answers it, so no test ever blocks on one.
//
// A box holds its owner still: while it is up the owner and its controls take no input. A box
// shown without owner while a window of the calling thread is active gets that window as its
// owner (on Windows, with none active, it is task-modal), so that nothing in the program can be
// pressed behind it. The handler sees the box with that owner and the caller's flags. The windows
// are the window system's (ui/), which takes that part through SetMessageBoxOwnerHold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Flags and answers with the values of MessageBox.
enum : std::uint32_t {
    kMbOk = 0x00000000,
    kMbOkCancel = 0x00000001,
    kMbYesNo = 0x00000004,
    kMbIconError = 0x00000010,
    kMbIconQuestion = 0x00000020,
    kMbIconExclamation = 0x00000030,
    kMbIconInformation = 0x00000040,
    kMbTaskModal = 0x00002000,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

struct MessageBoxRequest {
    void* owner = nullptr;
    std::u16string text;
    std::u16string caption;
    std::uint32_t flags = 0;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// The window system's part in every box: before it is shown, Hold may give a box without owner
// the calling thread's active window and disables the owner; Release, after the answer, enables
// what Hold disabled. Installed once by the window system; without one no window is touched.
struct MessageBoxOwner {
    void* disabled = nullptr;  // the window to enable again
    void* system = nullptr;    // the window system that disabled it
    bool chosen = false;       // the owner was chosen by Hold (a window of that window system)
};
class MessageBoxOwnerHold {
public:
    virtual MessageBoxOwner Hold(MessageBoxRequest* request) = 0;
    virtual void Release(const MessageBoxOwner& owner) = 0;

protected:
    ~MessageBoxOwnerHold() = default;
};
void SetMessageBoxOwnerHold(MessageBoxOwnerHold* hold);
// Installs a handler for every following box (an empty function restores the default).
void SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a modal box and returns the button pressed; the calling thread waits for the answer. An
// empty caption gives the system's default title.
int ShowMessageBox(void* owner, std::u16string_view text, std::u16string_view caption,
                   std::uint32_t flags);
int ShowMessageBoxA(void* owner, std::string_view text, std::string_view caption,
                    std::uint32_t flags);

}  // namespace platform
