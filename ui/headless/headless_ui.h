// The headless window system: dialogs as objects in memory, for programs without a display and
// for tests. It behaves as the Win32 dialog manager does where the program can tell: templates
// give the controls (ids, texts, rectangles, tab order), dialog units become pixels with the
// template font's average character at 96 dots per inch, setting an edit box's text notifies its
// dialog (EN_CHANGE), a disabled button ignores presses, a disabled dialog (the owner of a message
// box that is up) takes no presses or typing in any of its controls, timers arrive as WM_TIMER,
// and nothing happens between messages.
//
// One thread runs the dialogs, as one user-interface thread does: the operator methods below
// (Press, Type, PumpFor...) are called on it and run the handlers before they return. Time passes
// on the platform clock, so timers keep their periods at an accelerated test clock too. The
// active window is the dialog created last, and only for that thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_model.h"

namespace ui {

class HeadlessWindowSystem final : public DialogModel {
public:
    // The screen: a work area at the origin, 1024 x 768 pixels unless the caller says otherwise.
    explicit HeadlessWindowSystem(std::vector<DialogTemplate> templates,
                                  Rect workArea = Rect{0, 0, 1024, 768});
    ~HeadlessWindowSystem() override;

    // ---- The operator's side ------------------------------------------------------------------
    // ActiveDialog() and Press(controlId) come with the model: the dialog created last that has
    // not been destroyed, and a push button's press (BN_CLICKED to its dialog; false when it or
    // its dialog is disabled, or it is missing).
    // Replaces an edit box's text as typing would (EN_CHANGE follows).
    bool Type(int controlId, std::string_view text);
    // A system message to the active dialog (WM_DEVICECHANGE, WM_CLOSE ...), handled at once.
    LResult Post(std::uint32_t message, WParam wParam = 0, LParam lParam = 0);
    // Runs due timers for ms milliseconds of the platform clock.
    void PumpFor(std::uint32_t ms);
    // Runs due timers until condition holds (true) or ms milliseconds have passed (false).
    template <class Condition>
    bool PumpUntil(Condition condition, std::uint32_t ms) {
        return PumpUntilImpl([&] { return static_cast<bool>(condition()); }, ms);
    }
    // Puts bytes on the clipboard as CF_TEXT in a block of exactly that size: no terminating zero
    // is added, as another program may leave it.
    void SetClipboardBytes(const std::string& bytes);
    void ClearClipboard();
    // Runs once inside the next RunModalDialog, right after the dialog has opened: the operator of
    // a modal run. Without one (or once it returns) the run goes on while the dialog has timers.
    void SetOperator(std::function<void()> drive) { operator_ = std::move(drive); }
    // Makes OpenClipboard fail (another program holds it).
    void SetClipboardBusy(bool busy) { clipboardBusy_ = busy; }

    // What the screen shows.
    std::string Text(int controlId) const;
    bool IsEnabled(int controlId) const;
    int ProgressPosition(int controlId) const;
    Rect ControlRect(int controlId) const;  // client pixels of the active dialog
    bool HasTimer(std::uintptr_t id) const;
    // The period the active dialog's timer runs with now; 0 when it has none.
    std::uint32_t TimerPeriod(std::uintptr_t id) const;
    std::optional<std::intptr_t> EndedWith() const;  // the active dialog's EndDialog value
    Icon IconOf(WParam which) const;                 // WM_SETICON as received

    // ---- WindowSystem (the rest is the model's) ------------------------------------------------
    std::intptr_t RunModalDialog(int templateId, Window owner, DialogClient* client) override;
    Window CreateModelessDialog(int templateId, Window owner, DialogClient* client) override;
    void DestroyWindow(Window window) override;
    // The screen: the work area given, dialogs framed as Windows frames them, never minimized.
    Rect GetWorkArea() override { return workArea_; }
    Rect GetWindowRect(Window window) override;
    Rect GetClientRect(Window window) override;
    void MoveWindow(Window window, const Rect& rect, bool repaint) override;
    bool IsIconic(Window window) override;
    // The clipboard: what SetClipboardBytes put there.
    bool OpenClipboard(Window owner) override;
    bool IsClipboardFormatAvailable(std::uint32_t format) override;
    void* GetClipboardData(std::uint32_t format) override;
    bool CloseClipboard() override;
    // Nothing is drawn; icons are tokens.
    PaintContext BeginPaint(Window window) override;
    void EndPaint(Window window, PaintContext context) override;
    void DrawIcon(PaintContext context, int x, int y, Icon icon) override;
    Icon LoadIcon(int resourceId) override;

private:
    // Where a headless dialog and control stand: all there is of them besides the model.
    struct HeadlessControl final : Control {
        Rect rect;  // client pixels
    };
    struct HeadlessDialog final : Dialog {
        Rect rect;  // screen pixels
    };

    std::unique_ptr<Control> MakeControl(Dialog& dialog, const ControlTemplate& item) override;
    // No widget between the press and the notification.
    void Click(Control& button) override { Notify(&button, kBnClicked); }

    bool RunDueTimer();
    bool PumpUntilImpl(const std::function<bool()>& condition, std::uint32_t ms);
    void FreeClipboard();

    Rect workArea_;
    void* clipboard_ = nullptr;  // global-memory block
    bool clipboardOpen_ = false;
    bool clipboardBusy_ = false;
    int nextIcon_ = 1;
    std::function<void()> operator_;
};

}  // namespace ui
