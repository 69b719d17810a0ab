// The desktop window system for Linux: the program's dialogs as native GTK windows through
// wxWidgets, built from the same templates as the headless system. It keeps the Windows model the
// framework is written against: modal dialogs, WM_COMMAND/WM_TIMER/WM_CLOSE to the dialog's
// client, dialog units from the template font, timers, the clipboard, message boxes.
//
// Every control carries its template text as its accessible name (an edit box the name given in
// its template), so the desktop's accessibility bus, and screen readers and test programs on it,
// find and press them.
//
// One thread runs the windows: the one that constructed the system. Messages from other threads
// (a device change from the watch thread) are queued to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/message_box.h"
#include "ui/dialog_model.h"

namespace ui {

// A resource the program carries as a file's bytes: an icon group (.ico) or a bitmap (.bmp).
struct ResourceFile {
    int id = 0;
    std::vector<std::uint8_t> bytes;
};

// WM_DEVICECHANGE's event types for an arrival and a removal.
enum : WParam { kDbtDeviceArrival = 0x8000, kDbtDeviceRemoveComplete = 0x8004 };

class DesktopWindowSystem final : public DialogModel {
public:
    // Opens the X display (DISPLAY; on a Wayland session its XWayland display); Ready() tells
    // whether it could. One desktop window system per process. programName is what the toolkit calls the
    // program (its class on the desktop, the name in its messages).
    DesktopWindowSystem(std::string programName, std::vector<DialogTemplate> templates,
                        std::vector<ResourceFile> resources);
    ~DesktopWindowSystem() override;
    DesktopWindowSystem(const DesktopWindowSystem&) = delete;
    DesktopWindowSystem& operator=(const DesktopWindowSystem&) = delete;

    bool Ready() const;

    // What the accessibility bus calls the controls of a template that have no text of their own
    // (an edit box: the name of its label), by control id. The others are called by their texts.
    void SetAccessibleNames(int templateId, std::map<int, std::string> names);
    // Which controls a template's static text or group labels, for the accessibility bus (a
    // screen reader reads an edit box with its labels). Only these: no control is taken as
    // labelled by the text that happens to precede it.
    void SetLabelRelations(int templateId, std::vector<LabelRelation> relations);

    // Arrivals and removals of vendorId's HID interfaces reach every open dialog as
    // WM_DEVICECHANGE (kDbtDeviceArrival / kDbtDeviceRemoveComplete) on the window thread. false
    // with the system's error in *error when the watch cannot start.
    bool ForwardHidDeviceChanges(std::uint16_t vendorId, platform::Dword* error);

    // A modal box over its owner (or the active dialog), with the icon its flags name; returns
    // the button pressed. The program installs it as the message box handler. A box asked for on
    // another thread is shown by the window thread while the asking thread waits for its answer.
    int ShowMessageBox(const platform::MessageBoxRequest& request);
    // ShowMessageBox as the process's message box handler, from the program's start to the end
    // of its window thread. Uninstalling first gives every box another thread still waits for
    // its default answer (and boxes asked for meanwhile the same without showing them), then
    // waits for the handlers still running: a thread asking for a box never holds the exit.
    void InstallMessageBoxHandler();
    void UninstallMessageBoxHandler();

    // ---- For the operator of a test -----------------------------------------------------------
    // Runs drive on the window thread once the next modal dialog is on screen.
    void SetOperator(std::function<void()> drive);
    // Queues work to the window thread (from any thread).
    void RunOnWindowThread(std::function<void()> work);
    // Runs drive on the window thread once the next message box is on screen; drive answers it
    // with AnswerMessageBox (or leaves it to the user).
    void SetMessageBoxOperator(std::function<void(const platform::MessageBoxRequest&)> drive);
    // Ends the box that is up with the answer (kIdOk, kIdCancel, kIdYes, kIdNo); false when none.
    bool AnswerMessageBox(int answer);
    // Press(controlId) and ActiveDialog() come with the model; a press is GTK's "clicked", as the
    // operator's click.
    // Runs the window thread's pending events and timers for ms milliseconds of real time, or
    // until condition holds (true).
    bool PumpUntil(const std::function<bool()>& condition, std::uint32_t ms);
    // The native widget behind a dialog or control (a GtkWidget*), for tests that look at it as
    // GTK and the accessibility bus do.
    void* NativeWidget(Window window) const;

    // ---- WindowSystem (the rest is the model's) ------------------------------------------------
    std::intptr_t RunModalDialog(int templateId, Window owner, DialogClient* client) override;
    Window CreateModelessDialog(int templateId, Window owner, DialogClient* client) override;
    void DestroyWindow(Window window) override;
    // GTK's own: a modal window disables the others.
    bool IsWindowEnabled(Window window) override;
    bool IsIconic(Window window) override;
    Rect GetWindowRect(Window window) override;
    Rect GetClientRect(Window window) override;
    void MoveWindow(Window window, const Rect& rect, bool repaint) override;
    Rect GetWorkArea() override;
    PaintContext BeginPaint(Window window) override;
    void EndPaint(Window window, PaintContext context) override;
    void DrawIcon(PaintContext context, int x, int y, Icon icon) override;
    Icon LoadIcon(int resourceId) override;
    bool OpenClipboard(Window owner) override;
    bool IsClipboardFormatAvailable(std::uint32_t format) override;
    void* GetClipboardData(std::uint32_t format) override;
    bool CloseClipboard() override;

    struct Impl;

private:
    // The native parts of the model's dialogs.
    std::unique_ptr<Control> MakeControl(Dialog& dialog, const ControlTemplate& item) override;
    void Click(Control& button) override;
    std::string TextOf(const Control& control) const override;
    void ShowText(Control& control) override;
    void ShowCaption(Dialog& dialog) override;
    void ShowEnabled(Window window, bool enable) override;
    void ShowProgress(Control& control) override;
    void ShowIcons(Dialog& dialog) override;
    void ShowEnded(Dialog& dialog) override;
    bool StartTimer(Dialog& dialog, std::uintptr_t id, std::uint32_t periodMs) override;
    void StopTimer(Dialog& dialog, std::uintptr_t id) override;

    int ShowBoxForOtherThread(const platform::MessageBoxRequest& request, int unanswered);
    void ForgetWaitingBox(const void* box);
    // The window manager's close requests that came while a box was up, made now.
    void AskKeptCloses();
    // Answers every waiting box with its default; closed: later requests too, until reopened.
    void ReleaseWaitingBoxes(bool closed);

    std::unique_ptr<Impl> impl_;
};

}  // namespace ui
