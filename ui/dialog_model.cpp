/*
 * Holds dialogs, controls and timers in memory and answers window messages from that state. A
 * Window handle is the address of a Dialog or Control object, and the lookups find the object
 * again by comparing addresses. A message to a dialog goes to its client first and falls back to
 * built-in defaults; a control's notifications go to the client of its dialog. Dialogs are kept in
 * order of creation and the last one is the active one. A change is stored before its Show hook
 * runs, so a backend draws from finished state.
 */
#include "ui/dialog_model.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace ui {

// Integer division drops the fraction: with 6 x 13 base units, 5 units across are 30 / 4 = 7
// pixels and 14 units down are 182 / 8 = 22.
int DluToPixelsX(const BaseUnits& units, int dlu) { return dlu * units.x / 4; }
int DluToPixelsY(const BaseUnits& units, int dlu) { return dlu * units.y / 8; }

// The far edges come from x + width and y + height, so neighbours in the template meet without a
// gap. At 6 pixels per base unit, x 5 and width 5 give left 7 and right 15: 8 pixels wide,
// although 5 units alone convert to 7.
Rect DluToPixels(const BaseUnits& units, int x, int y, int width, int height) {
    return Rect{DluToPixelsX(units, x), DluToPixelsY(units, y), DluToPixelsX(units, x + width),
                DluToPixelsY(units, y + height)};
}

// The mask keeps a negative id out of the notification code: id -1 becomes 0xFFFF in the low word.
// Code 1 with id 5 gives 0x10005.
WParam CommandWParam(int id, std::uint16_t code) {
    return (static_cast<WParam>(code) << 16) | (static_cast<WParam>(id) & 0xFFFF);
}

DialogModel::DialogModel(std::vector<DialogTemplate> templates)
    : templates_(std::move(templates)) {}

DialogModel::~DialogModel() = default;

// ---- Dialogs and controls -----------------------------------------------------------------------

const DialogTemplate* DialogModel::FindTemplate(int templateId) const {
    // The first template with the id wins. The pointer leads into templates_, which stays
    // unchanged after construction, so a dialog may keep it as its source.
    for (const DialogTemplate& source : templates_)
        if (source.id == templateId) return &source;
    return nullptr;
}

DialogModel::Dialog* DialogModel::AddDialog(std::unique_ptr<Dialog> dialog,
                                            const DialogTemplate& source, DialogClient* client) {
    // These fields are set before the loop because MakeControl receives the dialog and may read
    // them.
    dialog->source = &source;
    dialog->client = client;
    dialog->caption = source.caption;
    for (const ControlTemplate& item : source.controls) {
        std::unique_ptr<Control> control = MakeControl(*dialog, item);
        // MakeControl returns before these fields are filled in, so a backend has to take kind, id
        // and text from the template row, not from the new control.
        control->dialog = dialog.get();
        control->kind = item.kind;
        control->id = item.id;
        control->text = item.kind == ControlKind::kPicture ? std::string() : item.text;
        dialog->controls.push_back(std::move(control));
    }
    // Being last in the list is what makes the dialog active. The list holds pointers, so its
    // growth does not move the dialogs and handles stay valid.
    dialogs_.push_back(std::move(dialog));
    return dialogs_.back().get();
}

void DialogModel::RemoveDialog(Dialog* dialog) {
    // Timers hold a bare pointer to their dialog, so they go before it does. StopTimer is not
    // called for them.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.dialog == dialog; }),
                  timers_.end());
    // The dialog must be in the list, since erase needs an element to remove.
    dialogs_.erase(std::find_if(dialogs_.begin(), dialogs_.end(),
                                [&](const auto& d) { return d.get() == dialog; }));
}

// The handle is compared and not dereferenced, so null, a control's handle or that of a destroyed
// dialog can be passed in.
DialogModel::Dialog* DialogModel::FindDialog(Window window) const {
    for (const auto& dialog : dialogs_)
        if (dialog.get() == window) return dialog.get();
    return nullptr;
}

DialogModel::Control* DialogModel::FindControl(Window window) const {
    for (const auto& dialog : dialogs_)
        for (const auto& control : dialog->controls)
            if (control.get() == window) return control.get();
    return nullptr;
}

DialogModel::Control* DialogModel::ActiveControl(int controlId) const {
    if (dialogs_.empty()) return nullptr;
    for (const auto& control : dialogs_.back()->controls)
        if (control->id == controlId) return control.get();
    return nullptr;
}

Window DialogModel::ActiveDialog() const {
    return dialogs_.empty() ? nullptr : dialogs_.back().get();
}

bool DialogModel::Press(int controlId) {
    Control* control = ActiveControl(controlId);
    if (control == nullptr || control->kind != ControlKind::kButton) return false;
    // Both flags are checked because disabling a dialog leaves the flags of its controls as they
    // were.
    if (!IsWindowEnabled(control) || !IsWindowEnabled(control->dialog)) return false;
    Click(*control);
    return true;
}

void DialogModel::EndDialog(Window window, std::intptr_t result) {
    Dialog* dialog = FindDialog(window);
    // The first result stands: a second call for the same dialog changes nothing. The dialog is
    // just marked here and stays in the list, and active, until the backend removes it.
    if (dialog == nullptr || dialog->ended) return;
    dialog->ended = true;
    dialog->result = result;
    ShowEnded(*dialog);
}

Window DialogModel::GetDialogItem(Window window, int id) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) return nullptr;
    for (const auto& control : dialog->controls)
        if (control->id == id) return control.get();
    return nullptr;
}

// ---- Messages -----------------------------------------------------------------------------------

LResult DialogModel::Deliver(Dialog* dialog, std::uint32_t message, WParam wParam, LParam lParam,
                             bool* handled) {
    // Stays 0 when there is no client or the client sets no answer.
    LResult result = 0;
    *handled = dialog->client != nullptr &&
               dialog->client->HandleDialogMessage(dialog, message, wParam, lParam, &result);
    return result;
}

void DialogModel::Notify(Control* control, std::uint16_t code) {
    bool handled = false;
    // Goes straight to the client, without the defaults in SendMessage, and the client's answer is
    // dropped. The LParam carries the control's handle, as WM_COMMAND does for notifications.
    Deliver(control->dialog, kWmCommand, CommandWParam(control->id, code),
            reinterpret_cast<LParam>(control), &handled);
}

void DialogModel::Command(Dialog* dialog, int id) {
    // No control with this id has to exist or be enabled, so Esc and the close box work in dialogs
    // without a Cancel button.
    SendMessage(dialog, kWmCommand, CommandWParam(id, kBnClicked), 0);
}

void DialogModel::HandleKey(Dialog* dialog, DialogKey key, Control* focused) {
    if (key == DialogKey::kEscape) {
        Command(dialog, kIdCancel);
    } else if (focused != nullptr && focused->kind == ControlKind::kButton) {
        // BM_CLICK checks the enabled flag, so Enter on a disabled button does nothing; it does
        // not turn into IDOK.
        SendMessage(focused, kBmClick, 0, 0);
    } else {
        Command(dialog, kIdOk);
    }
}

LResult DialogModel::SendMessage(Window window, std::uint32_t message, WParam wParam,
                                 LParam lParam) {
    if (Dialog* dialog = FindDialog(window)) {
        bool handled = false;
        const LResult result = Deliver(dialog, message, wParam, lParam, &handled);
        if (handled) return result;
        // The dialog manager's default processing, as far as a program can see it.
        switch (message) {
            case kWmSetIcon: {
                // wParam indexes the icons array, so larger values are turned away first.
                if (wParam > kIconBig) return 0;
                Icon previous = dialog->icons[wParam];
                dialog->icons[wParam] = reinterpret_cast<Icon>(lParam);
                ShowIcons(*dialog);
                return reinterpret_cast<LResult>(previous);
            }
            case kWmClose:
                // Closing only asks: the dialog stays open unless the client answers IDCANCEL by
                // ending it.
                Command(dialog, kIdCancel);
                return 0;
            case kWmInitDialog:
                return 1;
            default:
                return 0;
        }
    }
    Control* control = FindControl(window);
    if (control == nullptr) return 0;
    switch (message) {
        case kWmSetText:
            SetWindowText(control, reinterpret_cast<const char*>(lParam));
            return 1;
        case kWmGetText:
            // wParam is the buffer size including the terminating null; the answer is the number
            // of characters copied without it.
            return GetWindowText(control, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case kBmClick:
            // Looks at the button's own flag alone, whereas Press also wants the dialog enabled.
            if (control->kind == ControlKind::kButton && IsWindowEnabled(control)) Click(*control);
            return 0;
        case kPbmSetPos: {
            if (control->kind != ControlKind::kProgress) return 0;
            const int previous = control->progress;
            // A position of 150 is stored as 100. The caller gets the position from before the
            // change, as with PBM_SETPOS on Windows.
            control->progress = std::clamp(static_cast<int>(wParam), 0, kProgressMax);
            ShowProgress(*control);
            return previous;
        }
        case kPbmGetPos:
            return control->progress;
        default:
            return 0;
    }
}

void DialogModel::SetWindowText(Window window, std::string_view text) {
    if (Control* control = FindControl(window)) {
        // The text is stored before the dialog is notified, so a client that reads it while
        // handling EN_CHANGE gets the new one. Equal text is not filtered out: a client that sets
        // the same edit box from that handler comes back here and must stop the recursion itself.
        control->text.assign(text.data(), text.size());
        ShowText(*control);
        // An edit box tells its dialog of every new text, typed or set.
        if (control->kind == ControlKind::kEdit) Notify(control, kEnChange);
    } else if (Dialog* dialog = FindDialog(window)) {
        dialog->caption.assign(text.data(), text.size());
        ShowCaption(*dialog);
    }
}

int DialogModel::GetWindowText(Window window, char* buffer, int capacity) {
    // Also keeps capacity - 1 below from going negative and turning into a huge size_t.
    if (buffer == nullptr || capacity <= 0) return 0;
    std::string text;
    if (const Control* control = FindControl(window)) {
        // TextOf rather than the stored text, so that a backend can supply what the operator
        // typed.
        text = TextOf(*control);
    } else if (const Dialog* dialog = FindDialog(window)) {
        text = dialog->caption;
    }
    // One byte is kept for the null: "hello" into a buffer of 4 gives "hel" and returns 3. An
    // unknown window gives an empty string and 0.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

void DialogModel::EnableWindow(Window window, bool enable) {
    if (Control* control = FindControl(window)) {
        control->enabled = enable;
    } else if (Dialog* dialog = FindDialog(window)) {
        dialog->enabled = enable;
    } else {
        return;
    }
    // Reached for known windows only, so the hook gets no stale handle.
    ShowEnabled(window, enable);
}

bool DialogModel::IsWindowEnabled(Window window) {
    // A control reports its own flag even while its dialog is disabled.
    if (const Control* control = FindControl(window)) return control->enabled;
    const Dialog* dialog = FindDialog(window);
    return dialog != nullptr && dialog->enabled;
}

Window DialogModel::GetActiveWindow() {
    // As on Windows, the active window belongs to a thread: another thread gets null. The atomic
    // thread id is compared first, so such a thread does not touch the unlocked dialog list.
    if (std::this_thread::get_id() != windowThread_.load()) return nullptr;
    return ActiveDialog();
}

int DialogModel::GetSystemMetric(int metric) {
    return metric == kMetricIconWidth || metric == kMetricIconHeight ? kIconSize : 0;
}

// ---- Timers -------------------------------------------------------------------------------------

bool DialogModel::SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) return false;
    periodMs = std::max(periodMs, kMinimumTimerPeriodMs);
    // The backend starts first; if it fails, the timer list is left as it was.
    if (!StartTimer(*dialog, id, periodMs)) return false;
    // The sum may wrap past the 32-bit limit, so due ticks have to be compared by difference, not
    // by size.
    const std::uint32_t due = platform::GetTickCount() + periodMs;
    for (Timer& timer : timers_) {
        if (timer.dialog == dialog && timer.id == id) {
            // Setting a running timer again restarts it with the new period instead of adding a
            // second, so dialog and id together identify one timer.
            timer.periodMs = periodMs;
            timer.dueTick = due;
            return true;
        }
    }
    timers_.push_back(Timer{dialog, id, periodMs, due});
    return true;
}

bool DialogModel::KillTimer(Window window, std::uintptr_t id) {
    const auto timer = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
        return t.dialog == window && t.id == id;
    });
    if (timer == timers_.end()) return false;
    // Copied out first because the erase below invalidates the iterator.
    Dialog* dialog = timer->dialog;
    timers_.erase(timer);
    // The timer is already off the list here, so a hook that calls HasTimers sees what is left.
    StopTimer(*dialog, id);
    return true;
}

// The pointer leads into the timer vector and is good only until a timer is added or removed.
const DialogModel::Timer* DialogModel::FindTimer(Window dialog, std::uintptr_t id) const {
    for (const Timer& timer : timers_)
        if (timer.dialog == dialog && timer.id == id) return &timer;
    return nullptr;
}

bool DialogModel::HasTimers(const Dialog* dialog) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.dialog == dialog; });
}

}  // namespace ui
