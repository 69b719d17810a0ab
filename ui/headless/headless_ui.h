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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/ui.h"

namespace ui {

class HeadlessWindowSystem final : public WindowSystem {
public:
    // The screen: a work area at the origin, 1024 x 768 pixels unless the caller says otherwise.
    explicit HeadlessWindowSystem(std::vector<DialogTemplate> templates,
                                  Rect workArea = Rect{0, 0, 1024, 768});
    ~HeadlessWindowSystem() override;

    // ---- The operator's side ------------------------------------------------------------------
    // The dialog created last that has not been destroyed, or null.
    Window ActiveDialog() const;
    // Presses a push button (BN_CLICKED to its dialog); false when it or its dialog is disabled,
    // or it is missing.
    bool Press(int controlId);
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

    // ---- WindowSystem -------------------------------------------------------------------------
    std::intptr_t RunModalDialog(int templateId, Window owner, DialogClient* client) override;
    Window CreateModelessDialog(int templateId, Window owner, DialogClient* client) override;
    void EndDialog(Window dialog, std::intptr_t result) override;
    void DestroyWindow(Window window) override;
    Window GetDialogItem(Window dialog, int id) override;
    LResult SendMessage(Window window, std::uint32_t message, WParam wParam,
                        LParam lParam) override;
    void SetWindowText(Window window, std::string_view text) override;
    int GetWindowText(Window window, char* buffer, int capacity) override;
    void EnableWindow(Window window, bool enable) override;
    bool IsWindowEnabled(Window window) override;
    Window GetActiveWindow() override;
    bool IsIconic(Window window) override;
    Rect GetWindowRect(Window window) override;
    Rect GetClientRect(Window window) override;
    void MoveWindow(Window window, const Rect& rect, bool repaint) override;
    Rect GetWorkArea() override { return workArea_; }
    int GetSystemMetric(int metric) override;
    bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) override;
    bool KillTimer(Window window, std::uintptr_t id) override;
    PaintContext BeginPaint(Window window) override;
    void EndPaint(Window window, PaintContext context) override;
    void DrawIcon(PaintContext context, int x, int y, Icon icon) override;
    Icon LoadIcon(int resourceId) override;
    bool OpenClipboard(Window owner) override;
    bool IsClipboardFormatAvailable(std::uint32_t format) override;
    void* GetClipboardData(std::uint32_t format) override;
    bool CloseClipboard() override;

private:
    struct Control;
    struct Dialog;
    struct Timer {
        Dialog* dialog = nullptr;
        std::uintptr_t id = 0;
        std::uint32_t periodMs = 0;
        std::uint32_t dueTick = 0;
    };

    Dialog* FindDialog(Window window) const;
    Control* FindControl(Window window) const;
    const Control* ActiveControl(int controlId) const;
    Dialog* Build(const DialogTemplate& dialogTemplate, DialogClient* client);
    LResult Deliver(Dialog* dialog, std::uint32_t message, WParam wParam, LParam lParam,
                    bool* handled);
    void Notify(Control* control, std::uint16_t code);
    bool RunDueTimer();
    bool PumpUntilImpl(const std::function<bool()>& condition, std::uint32_t ms);
    void FreeClipboard();

    std::vector<DialogTemplate> templates_;
    Rect workArea_;
    std::vector<std::unique_ptr<Dialog>> dialogs_;
    std::vector<Timer> timers_;
    void* clipboard_ = nullptr;  // global-memory block
    bool clipboardOpen_ = false;
    bool clipboardBusy_ = false;
    int nextIcon_ = 1;
    std::function<void()> operator_;
    // The thread that runs the dialogs: the one that created the last of them.
    std::atomic<std::thread::id> uiThread_{};
};

}  // namespace ui
