#include "ui/headless/headless_ui.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/global_memory.h"

namespace ui {
namespace {

// "MS Sans Serif" 8 pt at 96 dots per inch: an average character of 6 x 13 pixels, so a dialog
// unit is 6/4 pixels across and 13/8 down.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
// The frame around a dialog's client area: a modal frame and a caption bar.
constexpr int kFrameWidth = 3;
constexpr int kCaptionHeight = 19;
constexpr int kIconSize = 32;
constexpr int kProgressMax = 100;
// The shortest timer period, as on Windows: a shorter one fires at this pace.
constexpr std::uint32_t kMinimumTimerPeriodMs = 10;
// How long the pump sleeps at most between looks at its condition.
constexpr std::uint32_t kPumpSliceMs = 5;

int DluToPixelsX(int units) { return units * kBaseUnitX / 4; }
int DluToPixelsY(int units) { return units * kBaseUnitY / 8; }

bool TickReached(std::uint32_t now, std::uint32_t due) {
    return static_cast<std::int32_t>(now - due) >= 0;
}

WParam CommandWParam(int id, std::uint16_t code) {
    return (static_cast<WParam>(code) << 16) | (static_cast<WParam>(id) & 0xFFFF);
}

}  // namespace

struct HeadlessWindowSystem::Control {
    struct Dialog* dialog = nullptr;
    ControlKind kind = ControlKind::kText;
    int id = -1;
    std::string text;
    bool enabled = true;
    Rect rect;  // client pixels
    int progress = 0;
};

struct HeadlessWindowSystem::Dialog {
    const DialogTemplate* source = nullptr;
    DialogClient* client = nullptr;
    Rect rect;  // screen pixels
    std::vector<std::unique_ptr<Control>> controls;
    bool enabled = true;
    bool ended = false;
    std::intptr_t result = 0;
    Icon icons[2] = {nullptr, nullptr};
};

HeadlessWindowSystem::HeadlessWindowSystem(std::vector<DialogTemplate> templates, Rect workArea)
    : templates_(std::move(templates)), workArea_(workArea) {}

HeadlessWindowSystem::~HeadlessWindowSystem() { FreeClipboard(); }

// ---- The operator's side ---------------------------------------------------------------------

Window HeadlessWindowSystem::ActiveDialog() const {
    return dialogs_.empty() ? nullptr : dialogs_.back().get();
}

const HeadlessWindowSystem::Control* HeadlessWindowSystem::ActiveControl(int controlId) const {
    if (dialogs_.empty()) return nullptr;
    for (const auto& control : dialogs_.back()->controls)
        if (control->id == controlId) return control.get();
    return nullptr;
}

bool HeadlessWindowSystem::Press(int controlId) {
    const Control* control = ActiveControl(controlId);
    if (control == nullptr || control->kind != ControlKind::kButton) return false;
    if (!control->enabled || !control->dialog->enabled) return false;
    SendMessage(const_cast<Control*>(control), kBmClick, 0, 0);
    return true;
}

bool HeadlessWindowSystem::Type(int controlId, std::string_view text) {
    const Control* control = ActiveControl(controlId);
    if (control == nullptr || control->kind != ControlKind::kEdit || !control->enabled ||
        !control->dialog->enabled)
        return false;
    SetWindowText(const_cast<Control*>(control), text);
    return true;
}

LResult HeadlessWindowSystem::Post(std::uint32_t message, WParam wParam, LParam lParam) {
    Window dialog = ActiveDialog();
    return dialog == nullptr ? 0 : SendMessage(dialog, message, wParam, lParam);
}

void HeadlessWindowSystem::PumpFor(std::uint32_t ms) {
    PumpUntilImpl([] { return false; }, ms);
}

bool HeadlessWindowSystem::PumpUntilImpl(const std::function<bool()>& condition,
                                         std::uint32_t ms) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        while (RunDueTimer()) {
            if (condition()) return true;
        }
        if (condition()) return true;
        const std::uint32_t now = platform::GetTickCount();
        const std::uint32_t elapsed = now - start;
        if (elapsed >= ms) return false;
        std::uint32_t slice = std::min(kPumpSliceMs, ms - elapsed);
        for (const Timer& timer : timers_) {
            const std::uint32_t untilDue = TickReached(now, timer.dueTick) ? 0 : timer.dueTick - now;
            slice = std::min(slice, untilDue);
        }
        platform::Sleep(std::max<std::uint32_t>(slice, 1));
    }
}

void HeadlessWindowSystem::SetClipboardBytes(const std::string& bytes) {
    FreeClipboard();
    clipboard_ = platform::GlobalAlloc(platform::kGmemMoveable, bytes.size());
    if (clipboard_ == nullptr) return;
    if (void* data = platform::GlobalLock(clipboard_)) {
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        platform::GlobalUnlock(clipboard_);
    }
}

void HeadlessWindowSystem::ClearClipboard() { FreeClipboard(); }

void HeadlessWindowSystem::FreeClipboard() {
    if (clipboard_ != nullptr) platform::GlobalFree(clipboard_);
    clipboard_ = nullptr;
}

std::string HeadlessWindowSystem::Text(int controlId) const {
    const Control* control = ActiveControl(controlId);
    return control == nullptr ? std::string() : control->text;
}

bool HeadlessWindowSystem::IsEnabled(int controlId) const {
    const Control* control = ActiveControl(controlId);
    return control != nullptr && control->enabled;
}

int HeadlessWindowSystem::ProgressPosition(int controlId) const {
    const Control* control = ActiveControl(controlId);
    return control == nullptr ? -1 : control->progress;
}

Rect HeadlessWindowSystem::ControlRect(int controlId) const {
    const Control* control = ActiveControl(controlId);
    return control == nullptr ? Rect{} : control->rect;
}

bool HeadlessWindowSystem::HasTimer(std::uintptr_t id) const {
    const Window dialog = ActiveDialog();
    return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& timer) {
        return timer.dialog == dialog && timer.id == id;
    });
}

std::uint32_t HeadlessWindowSystem::TimerPeriod(std::uintptr_t id) const {
    const Window dialog = ActiveDialog();
    for (const Timer& timer : timers_)
        if (timer.dialog == dialog && timer.id == id) return timer.periodMs;
    return 0;
}

std::optional<std::intptr_t> HeadlessWindowSystem::EndedWith() const {
    if (dialogs_.empty() || !dialogs_.back()->ended) return std::nullopt;
    return dialogs_.back()->result;
}

Icon HeadlessWindowSystem::IconOf(WParam which) const {
    if (dialogs_.empty() || which > kIconBig) return nullptr;
    return dialogs_.back()->icons[which];
}

// ---- Dialogs ---------------------------------------------------------------------------------

HeadlessWindowSystem::Dialog* HeadlessWindowSystem::Build(const DialogTemplate& source,
                                                          DialogClient* client) {
    auto dialog = std::make_unique<Dialog>();
    dialog->source = &source;
    dialog->client = client;
    // A dialog without owner stands at its template position on the work area.
    const int left = workArea_.left + DluToPixelsX(source.x);
    const int top = workArea_.top + DluToPixelsY(source.y);
    dialog->rect = Rect{left, top, left + DluToPixelsX(source.width) + 2 * kFrameWidth,
                        top + DluToPixelsY(source.height) + kCaptionHeight + 2 * kFrameWidth};
    for (const ControlTemplate& item : source.controls) {
        auto control = std::make_unique<Control>();
        control->dialog = dialog.get();
        control->kind = item.kind;
        control->id = item.id;
        control->text = item.kind == ControlKind::kPicture ? std::string() : item.text;
        control->rect = Rect{DluToPixelsX(item.x), DluToPixelsY(item.y),
                             DluToPixelsX(item.x + item.width), DluToPixelsY(item.y + item.height)};
        dialog->controls.push_back(std::move(control));
    }
    dialogs_.push_back(std::move(dialog));
    uiThread_.store(std::this_thread::get_id());
    return dialogs_.back().get();
}

Window HeadlessWindowSystem::CreateModelessDialog(int templateId, Window /*owner*/,
                                                  DialogClient* client) {
    auto source = std::find_if(templates_.begin(), templates_.end(),
                               [&](const DialogTemplate& t) { return t.id == templateId; });
    if (source == templates_.end() || client == nullptr) return nullptr;
    Dialog* dialog = Build(*source, client);
    SendMessage(dialog, kWmInitDialog, 0, 0);
    return dialog;
}

std::intptr_t HeadlessWindowSystem::RunModalDialog(int templateId, Window owner,
                                                   DialogClient* client) {
    auto* dialog = static_cast<Dialog*>(CreateModelessDialog(templateId, owner, client));
    if (dialog == nullptr) return -1;
    if (operator_) {
        std::function<void()> drive = std::move(operator_);
        operator_ = nullptr;
        drive();
    }
    // Without an operator only timers can move the dialog on; when none is left nothing ever
    // will, and the dialog ends as a close box would end it.
    while (!dialog->ended) {
        if (std::none_of(timers_.begin(), timers_.end(),
                                         [&](const Timer& t) { return t.dialog == dialog; })) {
            SendMessage(dialog, kWmClose, 0, 0);
            if (!dialog->ended) EndDialog(dialog, kIdCancel);
            break;
        }
        PumpUntil([&] { return dialog->ended; }, kPumpSliceMs);
    }
    const std::intptr_t result = dialog->result;
    DestroyWindow(dialog);
    return result;
}

void HeadlessWindowSystem::EndDialog(Window window, std::intptr_t result) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr || dialog->ended) return;
    dialog->ended = true;
    dialog->result = result;
}

void HeadlessWindowSystem::DestroyWindow(Window window) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) return;
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.dialog == dialog; }),
                  timers_.end());
    dialogs_.erase(std::find_if(dialogs_.begin(), dialogs_.end(),
                                [&](const auto& d) { return d.get() == dialog; }));
}

Window HeadlessWindowSystem::GetDialogItem(Window window, int id) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) return nullptr;
    for (const auto& control : dialog->controls)
        if (control->id == id) return control.get();
    return nullptr;
}

HeadlessWindowSystem::Dialog* HeadlessWindowSystem::FindDialog(Window window) const {
    for (const auto& dialog : dialogs_)
        if (dialog.get() == window) return dialog.get();
    return nullptr;
}

HeadlessWindowSystem::Control* HeadlessWindowSystem::FindControl(Window window) const {
    for (const auto& dialog : dialogs_)
        for (const auto& control : dialog->controls)
            if (control.get() == window) return control.get();
    return nullptr;
}

// ---- Messages --------------------------------------------------------------------------------

LResult HeadlessWindowSystem::Deliver(Dialog* dialog, std::uint32_t message, WParam wParam,
                                      LParam lParam, bool* handled) {
    LResult result = 0;
    *handled = dialog->client != nullptr &&
               dialog->client->HandleDialogMessage(dialog, message, wParam, lParam, &result);
    return result;
}

void HeadlessWindowSystem::Notify(Control* control, std::uint16_t code) {
    bool handled = false;
    Deliver(control->dialog, kWmCommand, CommandWParam(control->id, code),
            reinterpret_cast<LParam>(control), &handled);
}

LResult HeadlessWindowSystem::SendMessage(Window window, std::uint32_t message, WParam wParam,
                                          LParam lParam) {
    if (Dialog* dialog = FindDialog(window)) {
        bool handled = false;
        const LResult result = Deliver(dialog, message, wParam, lParam, &handled);
        if (handled) return result;
        // The dialog manager's default processing, as far as a program can see it.
        switch (message) {
            case kWmSetIcon: {
                if (wParam > kIconBig) return 0;
                Icon previous = dialog->icons[wParam];
                dialog->icons[wParam] = reinterpret_cast<Icon>(lParam);
                return reinterpret_cast<LResult>(previous);
            }
            case kWmClose:
                return SendMessage(dialog, kWmCommand, CommandWParam(kIdCancel, kBnClicked), 0);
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
            return GetWindowText(control, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
        case kBmClick:
            if (control->enabled && control->kind == ControlKind::kButton)
                Notify(control, kBnClicked);
            return 0;
        case kPbmSetPos: {
            const int previous = control->progress;
            control->progress = std::clamp(static_cast<int>(wParam), 0, kProgressMax);
            return previous;
        }
        case kPbmGetPos:
            return control->progress;
        default:
            return 0;
    }
}

void HeadlessWindowSystem::SetWindowText(Window window, std::string_view text) {
    if (Control* control = FindControl(window)) {
        control->text.assign(text.data(), text.size());
        // An edit box tells its dialog of every new text, typed or set.
        if (control->kind == ControlKind::kEdit) Notify(control, kEnChange);
    }
}

int HeadlessWindowSystem::GetWindowText(Window window, char* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    std::string_view text;
    if (const Control* control = FindControl(window)) {
        text = control->text;
    } else if (const Dialog* dialog = FindDialog(window)) {
        text = dialog->source->caption;
    }
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

void HeadlessWindowSystem::EnableWindow(Window window, bool enable) {
    if (Control* control = FindControl(window)) {
        control->enabled = enable;
    } else if (Dialog* dialog = FindDialog(window)) {
        dialog->enabled = enable;
    }
}

bool HeadlessWindowSystem::IsWindowEnabled(Window window) {
    if (const Control* control = FindControl(window)) return control->enabled;
    const Dialog* dialog = FindDialog(window);
    return dialog != nullptr && dialog->enabled;
}

Window HeadlessWindowSystem::GetActiveWindow() {
    if (std::this_thread::get_id() != uiThread_.load()) return nullptr;
    return ActiveDialog();
}

bool HeadlessWindowSystem::IsIconic(Window /*window*/) { return false; }

Rect HeadlessWindowSystem::GetWindowRect(Window window) {
    if (const Dialog* dialog = FindDialog(window)) return dialog->rect;
    if (const Control* control = FindControl(window)) {
        const Rect client = control->dialog->rect;
        const int x = client.left + kFrameWidth;
        const int y = client.top + kFrameWidth + kCaptionHeight;
        return Rect{x + control->rect.left, y + control->rect.top, x + control->rect.right,
                    y + control->rect.bottom};
    }
    return Rect{};
}

Rect HeadlessWindowSystem::GetClientRect(Window window) {
    if (const Dialog* dialog = FindDialog(window))
        return Rect{0, 0, std::max(0, dialog->rect.Width() - 2 * kFrameWidth),
                    std::max(0, dialog->rect.Height() - kCaptionHeight - 2 * kFrameWidth)};
    if (const Control* control = FindControl(window))
        return Rect{0, 0, control->rect.Width(), control->rect.Height()};
    return Rect{};
}

void HeadlessWindowSystem::MoveWindow(Window window, const Rect& rect, bool /*repaint*/) {
    if (Dialog* dialog = FindDialog(window)) dialog->rect = rect;
}

int HeadlessWindowSystem::GetSystemMetric(int metric) {
    return metric == kMetricIconWidth || metric == kMetricIconHeight ? kIconSize : 0;
}

// ---- Timers ----------------------------------------------------------------------------------

bool HeadlessWindowSystem::SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) {
    Dialog* dialog = FindDialog(window);
    if (dialog == nullptr) return false;
    periodMs = std::max(periodMs, kMinimumTimerPeriodMs);
    const std::uint32_t due = platform::GetTickCount() + periodMs;
    for (Timer& timer : timers_) {
        if (timer.dialog == dialog && timer.id == id) {
            timer.periodMs = periodMs;
            timer.dueTick = due;
            return true;
        }
    }
    timers_.push_back(Timer{dialog, id, periodMs, due});
    return true;
}

bool HeadlessWindowSystem::KillTimer(Window window, std::uintptr_t id) {
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.dialog == window && t.id == id; }),
                  timers_.end());
    return timers_.size() != before;
}

// Fires the timer that has been due longest, if any. Its next period starts now, as a timer that
// was late does not catch up.
bool HeadlessWindowSystem::RunDueTimer() {
    const std::uint32_t now = platform::GetTickCount();
    Timer* due = nullptr;
    for (Timer& timer : timers_) {
        if (!TickReached(now, timer.dueTick)) continue;
        if (due == nullptr || TickReached(due->dueTick, timer.dueTick)) due = &timer;
    }
    if (due == nullptr) return false;
    due->dueTick = now + due->periodMs;
    const Timer fired = *due;
    SendMessage(fired.dialog, kWmTimer, fired.id, 0);
    return true;
}

// ---- Painting and icons ----------------------------------------------------------------------

PaintContext HeadlessWindowSystem::BeginPaint(Window window) { return window; }
void HeadlessWindowSystem::EndPaint(Window /*window*/, PaintContext /*context*/) {}
void HeadlessWindowSystem::DrawIcon(PaintContext /*context*/, int /*x*/, int /*y*/, Icon /*icon*/) {}

Icon HeadlessWindowSystem::LoadIcon(int resourceId) {
    // A token per load, never dereferenced; 0 is no resource.
    return resourceId > 0 ? reinterpret_cast<Icon>(static_cast<std::uintptr_t>(nextIcon_++))
                          : nullptr;
}

// ---- The clipboard ---------------------------------------------------------------------------

bool HeadlessWindowSystem::OpenClipboard(Window /*owner*/) {
    if (clipboardBusy_ || clipboardOpen_) return false;
    clipboardOpen_ = true;
    return true;
}

bool HeadlessWindowSystem::IsClipboardFormatAvailable(std::uint32_t format) {
    return format == kClipboardText && clipboard_ != nullptr;
}

void* HeadlessWindowSystem::GetClipboardData(std::uint32_t format) {
    if (!clipboardOpen_ || format != kClipboardText) return nullptr;
    return clipboard_;
}

bool HeadlessWindowSystem::CloseClipboard() {
    const bool wasOpen = clipboardOpen_;
    clipboardOpen_ = false;
    return wasOpen;
}

}  // namespace ui
