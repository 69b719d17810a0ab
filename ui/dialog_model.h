// The dialogs of a window system that keeps them itself, the headless and the desktop one (the
// Win32 one leaves them to the system's dialog manager): controls from templates, lookups by
// handle and id, messages to the dialog's client with the dialog manager's defaults (the close box
// and Esc are IDCANCEL, WM_SETICON keeps the icons), texts, enabling, progress, timers' bookkeeping
// and dialog units. A backend adds only what is native: its dialogs and controls derive from the
// model's and carry their widgets, and the hooks below show what the model changed.
//
// One thread runs the dialogs (the window thread); the model is not locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/ui.h"

namespace ui {

// A dialog font's base units, in pixels: a dialog unit is a quarter of x across and an eighth of
// y down.
struct BaseUnits {
    int x = 0;
    int y = 0;
};
// The template's font, 8-point "MS Sans Serif", as Windows has it at 96 dots per inch: an average
// character of 6 x 13 pixels. The program's own pixel sizes were laid out for these.
constexpr BaseUnits kTemplateFontUnits{6, 13};

int DluToPixelsX(const BaseUnits& units, int dlu);
int DluToPixelsY(const BaseUnits& units, int dlu);
// A template's rectangle (dialog units) in pixels; each edge converted on its own, as Windows does.
Rect DluToPixels(const BaseUnits& units, int x, int y, int width, int height);

// WM_COMMAND's wParam: the notification code in the high word, the control id in the low one.
WParam CommandWParam(int id, std::uint16_t code);

constexpr int kProgressMax = 100;
// The shortest timer period, as on Windows: a shorter one fires at this pace.
constexpr std::uint32_t kMinimumTimerPeriodMs = 10;
constexpr int kIconSize = 32;

// The keys the dialog manager handles itself.
enum class DialogKey { kEscape, kEnter };

class DialogModel : public WindowSystem {
public:
    struct Dialog;
    struct Control {
        virtual ~Control() = default;
        Dialog* dialog = nullptr;
        ControlKind kind = ControlKind::kText;
        int id = -1;
        std::string text;  // what the program set (a picture has none)
        bool enabled = true;
        int progress = 0;
    };
    struct Dialog {
        virtual ~Dialog() = default;
        const DialogTemplate* source = nullptr;
        DialogClient* client = nullptr;
        std::string caption;
        BaseUnits units = kTemplateFontUnits;  // of the font the dialog is drawn in
        std::vector<std::unique_ptr<Control>> controls;  // in template order
        bool enabled = true;
        bool ended = false;
        std::intptr_t result = 0;
        Icon icons[2] = {nullptr, nullptr};
    };
    struct Timer {
        Dialog* dialog = nullptr;
        std::uintptr_t id = 0;
        std::uint32_t periodMs = 0;
        std::uint32_t dueTick = 0;  // on the platform clock
    };

    explicit DialogModel(std::vector<DialogTemplate> templates);
    ~DialogModel() override;
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    // The dialog created last that has not been destroyed, or null.
    Window ActiveDialog() const;
    // Presses a push button of the active dialog as the operator's click would; false when it or
    // its dialog is disabled, or it is missing.
    bool Press(int controlId);

    // ---- WindowSystem: what the model answers itself ------------------------------------------
    void EndDialog(Window dialog, std::intptr_t result) override;
    Window GetDialogItem(Window dialog, int id) override;
    LResult SendMessage(Window window, std::uint32_t message, WParam wParam,
                        LParam lParam) override;
    void SetWindowText(Window window, std::string_view text) override;
    int GetWindowText(Window window, char* buffer, int capacity) override;
    void EnableWindow(Window window, bool enable) override;
    bool IsWindowEnabled(Window window) override;
    Window GetActiveWindow() override;
    int GetSystemMetric(int metric) override;
    bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) override;
    bool KillTimer(Window window, std::uintptr_t id) override;

protected:
    const std::vector<DialogTemplate>& Templates() const { return templates_; }
    const DialogTemplate* FindTemplate(int templateId) const;
    // Gives a dialog its template's caption and controls (each made by MakeControl) and makes it
    // the active one. The caller sends WM_INITDIALOG once the native parts are in place.
    Dialog* AddDialog(std::unique_ptr<Dialog> dialog, const DialogTemplate& source,
                      DialogClient* client);
    // Forgets a dialog and its timers.
    void RemoveDialog(Dialog* dialog);
    Dialog* FindDialog(Window window) const;
    Control* FindControl(Window window) const;
    // The first control of the active dialog with that id, or null.
    Control* ActiveControl(int controlId) const;
    const std::vector<std::unique_ptr<Dialog>>& Dialogs() const { return dialogs_; }

    std::vector<Timer>& Timers() { return timers_; }
    const Timer* FindTimer(Window dialog, std::uintptr_t id) const;
    bool HasTimers(const Dialog* dialog) const;

    // The thread whose dialogs have the operator's attention (GetActiveWindow).
    void SetWindowThread(std::thread::id thread) { windowThread_.store(thread); }
    std::thread::id WindowThread() const { return windowThread_.load(); }

    // Message delivery: to the client only (*handled says whether it answered), a control's
    // notification to its dialog, a command as a button with that id gives it.
    LResult Deliver(Dialog* dialog, std::uint32_t message, WParam wParam, LParam lParam,
                    bool* handled);
    void Notify(Control* control, std::uint16_t code);
    void Command(Dialog* dialog, int id);
    // The dialog manager's keys: Esc is IDCANCEL; Enter presses the focused push button, and
    // elsewhere, with no default push button in the template, is IDOK.
    void HandleKey(Dialog* dialog, DialogKey key, Control* focused);

    // ---- What the backend does natively ------------------------------------------------------
    // A control for the template's row; the model fills in what is its own.
    virtual std::unique_ptr<Control> MakeControl(Dialog& dialog, const ControlTemplate& item) = 0;
    // A push button clicked (BM_CLICK, Press): the backend's click, which ends in BN_CLICKED.
    virtual void Click(Control& button) = 0;
    // The text a control shows now (an edit box the operator typed into may know better).
    virtual std::string TextOf(const Control& control) const { return control.text; }
    virtual void ShowText(Control& /*control*/) {}
    virtual void ShowCaption(Dialog& /*dialog*/) {}
    virtual void ShowEnabled(Window /*window*/, bool /*enable*/) {}
    virtual void ShowProgress(Control& /*control*/) {}
    virtual void ShowIcons(Dialog& /*dialog*/) {}
    virtual void ShowEnded(Dialog& /*dialog*/) {}
    // A timer started (or restarted with a new period) and stopped; false: it could not start.
    virtual bool StartTimer(Dialog& /*dialog*/, std::uintptr_t /*id*/, std::uint32_t /*periodMs*/) {
        return true;
    }
    virtual void StopTimer(Dialog& /*dialog*/, std::uintptr_t /*id*/) {}

private:
    std::vector<DialogTemplate> templates_;
    std::vector<std::unique_ptr<Dialog>> dialogs_;
    std::vector<Timer> timers_;
    std::atomic<std::thread::id> windowThread_{};
};

}  // namespace ui
