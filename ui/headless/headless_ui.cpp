/*
 * Runs dialogs without a screen: rectangles are computed from templates, painting does nothing,
 * and method calls stand in for the operator's input. CreateModelessDialog builds a dialog and
 * sends WM_INITDIALOG. RunModalDialog then runs a stored operator function once, if there is one,
 * and lets timers drive the dialog until it ends. Timers fire from the pump, on the thread that
 * calls it, as plain SendMessage calls. The query methods read the active dialog, so they have to
 * be called before it is destroyed. The clipboard is a single memory block that this object owns.
 */
#include "ui/headless/headless_ui.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/global_memory.h"

namespace ui {
namespace {

// The frame around a dialog's client area: a modal frame and a caption bar.
constexpr int kFrameWidth = 3;
constexpr int kCaptionHeight = 19;
// How long the pump sleeps at most between looks at its condition.
constexpr std::uint32_t kPumpSliceMs = 5;

// Compares by signed difference so that the tick counter may wrap. With now 5 and due 0xFFFFFFF0
// the difference is 21, so it is reached; the other way round it is -21, so it is not. This holds
// while the two are less than 2^31 ms, about 24 days, apart.
bool TickReached(std::uint32_t now, std::uint32_t due) {
    return static_cast<std::int32_t>(now - due) >= 0;
}

}  // namespace

HeadlessWindowSystem::HeadlessWindowSystem(std::vector<DialogTemplate> templates, Rect workArea)
    : DialogModel(std::move(templates)), workArea_(workArea) {}

HeadlessWindowSystem::~HeadlessWindowSystem() { FreeClipboard(); }

// ---- The operator's side ---------------------------------------------------------------------

bool HeadlessWindowSystem::Type(int controlId, std::string_view text) {
    Control* control = ActiveControl(controlId);
    if (control == nullptr || control->kind != ControlKind::kEdit || !control->enabled ||
        !control->dialog->enabled)
        return false;
    // Replaces the whole text instead of appending, and takes the program's own path, so the
    // dialog gets its EN_CHANGE.
    SetWindowText(control, text);
    return true;
}

LResult HeadlessWindowSystem::Post(std::uint32_t message, WParam wParam, LParam lParam) {
    Window dialog = ActiveDialog();
    // Nothing is queued: the message is handled before this returns, and the answer is the
    // dialog's. Without a dialog it is 0.
    return dialog == nullptr ? 0 : SendMessage(dialog, message, wParam, lParam);
}

void HeadlessWindowSystem::PumpFor(std::uint32_t ms) {
    // The condition is never met, so the pump runs for the full time; with 0 it still fires the
    // timers already due.
    PumpUntilImpl([] { return false; }, ms);
}

bool HeadlessWindowSystem::PumpUntilImpl(const std::function<bool()>& condition,
                                         std::uint32_t ms) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        // The condition is checked after each timer, so the pump stops at the one that met it and
        // leaves other due timers for the next call.
        while (RunDueTimer()) {
            if (condition()) return true;
        }
        if (condition()) return true;
        const std::uint32_t now = platform::GetTickCount();
        // Unsigned subtraction gives the right span even when the tick counter wraps in between.
        const std::uint32_t elapsed = now - start;
        if (elapsed >= ms) return false;
        // Sleeps 5 ms at most, less near the deadline or the next timer. With 20 ms asked for and
        // 18 gone the slice is 2, and a timer due in 1 ms cuts it to 1.
        std::uint32_t slice = std::min(kPumpSliceMs, ms - elapsed);
        for (const Timer& timer : Timers()) {
            const std::uint32_t untilDue = TickReached(now, timer.dueTick) ? 0 : timer.dueTick - now;
            slice = std::min(slice, untilDue);
        }
        // A timer may have come due since the loop above, which makes the slice 0; sleeping at
        // least 1 ms keeps the pump from spinning.
        platform::Sleep(std::max<std::uint32_t>(slice, 1));
    }
}

void HeadlessWindowSystem::SetClipboardBytes(const std::string& bytes) {
    FreeClipboard();
    // The bytes are stored exactly as given and no terminating null is added; a caller who wants
    // one includes it.
    clipboard_ = platform::GlobalAlloc(platform::kGmemMoveable, bytes.size());
    // When the allocation fails the clipboard is left empty, as the old block is already gone.
    if (clipboard_ == nullptr) return;
    if (void* data = platform::GlobalLock(clipboard_)) {
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        platform::GlobalUnlock(clipboard_);
    }
}

void HeadlessWindowSystem::ClearClipboard() { FreeClipboard(); }

void HeadlessWindowSystem::FreeClipboard() {
    if (clipboard_ != nullptr) platform::GlobalFree(clipboard_);
    // Cleared so that the next set or the destructor does not free the block again.
    clipboard_ = nullptr;
}

std::string HeadlessWindowSystem::Text(int controlId) const {
    const Control* control = ActiveControl(controlId);
    // A missing control reads as an empty string, the same as a control without text.
    return control == nullptr ? std::string() : control->text;
}

bool HeadlessWindowSystem::IsEnabled(int controlId) const {
    const Control* control = ActiveControl(controlId);
    // Reports the control's own flag; Type and Press can still refuse when the dialog is disabled.
    return control != nullptr && control->enabled;
}

int HeadlessWindowSystem::ProgressPosition(int controlId) const {
    const Control* control = ActiveControl(controlId);
    // -1 marks a missing control, since 0 is a real position.
    return control == nullptr ? -1 : control->progress;
}

Rect HeadlessWindowSystem::ControlRect(int controlId) const {
    const Control* control = ActiveControl(controlId);
    // In pixels, relative to the dialog's client area; GetWindowRect gives screen coordinates. The
    // cast relies on MakeControl below creating a HeadlessControl.
    return control == nullptr ? Rect{} : static_cast<const HeadlessControl*>(control)->rect;
}

bool HeadlessWindowSystem::HasTimer(std::uintptr_t id) const {
    // Without a dialog the lookup gets null, which matches no timer.
    return FindTimer(ActiveDialog(), id) != nullptr;
}

std::uint32_t HeadlessWindowSystem::TimerPeriod(std::uintptr_t id) const {
    const Timer* timer = FindTimer(ActiveDialog(), id);
    // 0 can mean "no timer" because SetTimer raises shorter periods to the minimum.
    return timer == nullptr ? 0 : timer->periodMs;
}

std::optional<std::intptr_t> HeadlessWindowSystem::EndedWith() const {
    // Has a value only between the end of a dialog and its removal. RunModalDialog removes its
    // dialog before returning, so the operator function is the place to ask.
    if (Dialogs().empty() || !Dialogs().back()->ended) return std::nullopt;
    return Dialogs().back()->result;
}

Icon HeadlessWindowSystem::IconOf(WParam which) const {
    if (Dialogs().empty() || which > kIconBig) return nullptr;
    return Dialogs().back()->icons[which];
}

// ---- Dialogs ---------------------------------------------------------------------------------

std::unique_ptr<DialogModel::Control> HeadlessWindowSystem::MakeControl(
    Dialog& dialog, const ControlTemplate& item) {
    auto control = std::make_unique<HeadlessControl>();
    // With the default 6 x 13 units, a control of 50 x 14 units at the origin becomes 75 x 22
    // pixels.
    control->rect = DluToPixels(dialog.units, item.x, item.y, item.width, item.height);
    return control;
}

Window HeadlessWindowSystem::CreateModelessDialog(int templateId, Window /*owner*/,
                                                  DialogClient* client) {
    const DialogTemplate* source = FindTemplate(templateId);
    if (source == nullptr || client == nullptr) return nullptr;
    auto dialog = std::make_unique<HeadlessDialog>();
    // A dialog without owner stands at its template position on the work area.
    const BaseUnits& units = dialog->units;
    const int left = workArea_.left + DluToPixelsX(units, source->x);
    const int top = workArea_.top + DluToPixelsY(units, source->y);
    // The template gives the client size and the frame is added around it: 200 x 100 units are 300
    // x 162 pixels of client area, and 306 x 187 with frame and caption.
    dialog->rect = Rect{left, top, left + DluToPixelsX(units, source->width) + 2 * kFrameWidth,
                        top + DluToPixelsY(units, source->height) + kCaptionHeight + 2 * kFrameWidth};
    Dialog* added = AddDialog(std::move(dialog), *source, client);
    // The thread that runs the dialogs: the one that created the last of them.
    SetWindowThread(std::this_thread::get_id());
    // Sent last, so the client can already find its controls, read rectangles and start timers
    // while it handles the message.
    SendMessage(added, kWmInitDialog, 0, 0);
    return added;
}

std::intptr_t HeadlessWindowSystem::RunModalDialog(int templateId, Window owner,
                                                   DialogClient* client) {
    // The dialog is read through this pointer until its result is copied, so handlers have to
    // finish it with EndDialog and not DestroyWindow. The owner has no effect and is not disabled
    // meanwhile.
    auto* dialog = static_cast<Dialog*>(CreateModelessDialog(templateId, owner, client));
    if (dialog == nullptr) return -1;
    if (operator_) {
        // Taken out before it runs, so a nested modal dialog does not run it again, and the
        // function can install another operator for that dialog.
        std::function<void()> drive = std::move(operator_);
        operator_ = nullptr;
        drive();
    }
    // Without an operator only timers can move the dialog on; when none is left nothing ever
    // will, and the dialog ends as a close box would end it.
    while (!dialog->ended) {
        if (!HasTimers(dialog)) {
            SendMessage(dialog, kWmClose, 0, 0);
            // A client may ignore IDCANCEL; ending the dialog here makes sure the call returns.
            if (!dialog->ended) EndDialog(dialog, kIdCancel);
            break;
        }
        // Short turns bring the timer check above round again, so a handler that kills the last
        // timer without ending the dialog does not leave this waiting forever.
        PumpUntil([&] { return dialog->ended; }, kPumpSliceMs);
    }
    // Copied before DestroyWindow frees the dialog.
    const std::intptr_t result = dialog->result;
    DestroyWindow(dialog);
    return result;
}

void HeadlessWindowSystem::DestroyWindow(Window window) {
    // The client gets no message about it. If this was the active dialog, the one created before
    // it becomes active again.
    if (Dialog* dialog = FindDialog(window)) RemoveDialog(dialog);
}

bool HeadlessWindowSystem::IsIconic(Window /*window*/) { return false; }

Rect HeadlessWindowSystem::GetWindowRect(Window window) {
    if (const Dialog* dialog = FindDialog(window))
        return static_cast<const HeadlessDialog*>(dialog)->rect;
    if (const Control* control = FindControl(window)) {
        const Rect client = static_cast<const HeadlessDialog*>(control->dialog)->rect;
        const Rect& rect = static_cast<const HeadlessControl*>(control)->rect;
        // Control rectangles are relative to the client area, so the frame and caption are added.
        // In a dialog at 100, 50 a control at 10, 20 has its corner at 113, 92.
        const int x = client.left + kFrameWidth;
        const int y = client.top + kFrameWidth + kCaptionHeight;
        return Rect{x + rect.left, y + rect.top, x + rect.right, y + rect.bottom};
    }
    return Rect{};
}

Rect HeadlessWindowSystem::GetClientRect(Window window) {
    if (const Dialog* dialog = FindDialog(window)) {
        const Rect& rect = static_cast<const HeadlessDialog*>(dialog)->rect;
        // Takes off what CreateModelessDialog added: 306 x 187 gives back 300 x 162. A dialog
        // moved to less than its frame gets 0, not a negative size.
        return Rect{0, 0, std::max(0, rect.Width() - 2 * kFrameWidth),
                    std::max(0, rect.Height() - kCaptionHeight - 2 * kFrameWidth)};
    }
    if (const Control* control = FindControl(window)) {
        const Rect& rect = static_cast<const HeadlessControl*>(control)->rect;
        return Rect{0, 0, rect.Width(), rect.Height()};
    }
    return Rect{};
}

void HeadlessWindowSystem::MoveWindow(Window window, const Rect& rect, bool /*repaint*/) {
    // Takes the outer rectangle of a dialog. Controls stay where the template put them, and the
    // client is not told of the move.
    if (Dialog* dialog = FindDialog(window)) static_cast<HeadlessDialog*>(dialog)->rect = rect;
}

// ---- Timers ----------------------------------------------------------------------------------

// Fires the timer that has been due longest, if any. Its next period starts now, as a timer that
// was late does not catch up.
bool HeadlessWindowSystem::RunDueTimer() {
    const std::uint32_t now = platform::GetTickCount();
    Timer* due = nullptr;
    for (Timer& timer : Timers()) {
        if (!TickReached(now, timer.dueTick)) continue;
        // Picks the earlier due tick: at 100, a timer due at 80 goes before one due at 90. On a
        // tie the later entry in the list wins.
        if (due == nullptr || TickReached(due->dueTick, timer.dueTick)) due = &timer;
    }
    if (due == nullptr) return false;
    // Set before the message goes out, so a handler that pumps does not fire the same timer again
    // at once. A timer with period 100 that was due at 1000 and is seen at 1250 fires once and is
    // next due at 1350.
    due->dueTick = now + due->periodMs;
    // A copy, because the handler may set or kill timers and so move the entries that due points
    // into.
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
    // A second open fails until CloseClipboard is called, even for the same owner.
    if (clipboardBusy_ || clipboardOpen_) return false;
    clipboardOpen_ = true;
    return true;
}

bool HeadlessWindowSystem::IsClipboardFormatAvailable(std::uint32_t format) {
    // Can be asked without opening the clipboard, unlike GetClipboardData.
    return format == kClipboardText && clipboard_ != nullptr;
}

void* HeadlessWindowSystem::GetClipboardData(std::uint32_t format) {
    if (!clipboardOpen_ || format != kClipboardText) return nullptr;
    // Hands out the block itself, not a copy. It still belongs to the window system, so the caller
    // may lock it but must not free it, and it is gone after the next set or clear.
    return clipboard_;
}

bool HeadlessWindowSystem::CloseClipboard() {
    // False tells the caller that the clipboard was not open.
    const bool wasOpen = clipboardOpen_;
    clipboardOpen_ = false;
    return wasOpen;
}

}  // namespace ui
