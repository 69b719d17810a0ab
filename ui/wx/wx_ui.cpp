// The desktop window system: wxWidgets over GTK 3. A template becomes a wxDialog with one native
// control per row, placed in pixels from dialog units; wx events become the messages the
// framework knows (button clicks and edit changes as WM_COMMAND, timers as WM_TIMER, the close
// box as WM_CLOSE), delivered to the dialog's client on the window thread by the dialog model the
// headless system shares (ui/dialog_model.h); here only the native parts. Modal runs are wx's
// modal loop; message boxes are GTK's message dialogs.
#include "ui/wx/desktop_ui.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/fontutil.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/global_memory.h"
#include "platform/sync.h"
#include "platform/utf16.h"
#include "platform/window_thread_wait.h"

namespace ui {
namespace {

// The program's own pixel sizes (the window's 420 x 154) were laid out for the base units of the
// template's font as Windows has them, kTemplateFontUnits (the headless system's); the dialogs
// here are drawn in a font whose base units are measured.

// The characters whose average width Windows takes for a font's base unit across.
constexpr const char* kAverageCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The base units of a font as the screen draws it (its resolution includes the desktop's text
// scaling, GDK_DPI_SCALE), derived as Windows derives them from a dialog's font.
BaseUnits MeasureBaseUnits(const wxFont& font) {
    const wxNativeFontInfo* native = font.IsOk() ? font.GetNativeFontInfo() : nullptr;
    if (native == nullptr) return kTemplateFontUnits;
    PangoContext* context = gdk_pango_context_get();
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, native->description);
    pango_layout_set_text(layout, kAverageCharacters, -1);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    g_object_unref(context);
    if (logical.width <= 0 || logical.height <= 0) return kTemplateFontUnits;
    return BaseUnits{(logical.width / 26 + 1) / 2, logical.height};
}

// The template's face, "MS Sans Serif", is a bitmap font: through Pango its word spaces collapse
// and it does not grow with the desktop's text scaling. The text is drawn in a scalable face
// instead: one of the template's name if installed, else Liberation Sans (Debian's
// fonts-liberation2), whose metrics are those of the Windows sans serif the template's face stands
// for, else the desktop's sans serif.
constexpr const char* kMetricTwinFace = "Liberation Sans";

wxString ScalableFace(const std::string& templateFace) {
    FcPattern* pattern = FcPatternCreate();
    for (const char* family : {templateFace.c_str(), kMetricTwinFace, "sans-serif"})
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    wxString face;
    for (int i = 0; fonts != nullptr && i < fonts->nfont && face.empty(); ++i) {
        FcBool scalable = FcFalse;
        FcChar8* family = nullptr;
        if (FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable) == FcResultMatch &&
            scalable == FcTrue &&
            FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
            face = wxString::FromUTF8(reinterpret_cast<const char*>(family));
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    return face;
}

// A template's font at its size in points: the screen's resolution makes the pixels.
wxFont TemplateFont(const DialogTemplate& source) {
    const int points = source.fontPoints > 0 ? source.fontPoints : 8;
    const wxString face = ScalableFace(source.fontFace);
    wxFontInfo info(points);
    if (!face.empty()) info.FaceName(face);
    return wxFont(info);
}

// The program's pixels are those of the template's metrics; the screen's are the drawn font's. As
// Windows scales the pixels of a program laid out for 96 dots per inch, every rectangle the program
// sets or reads is scaled between the two, so the window grows with the text.
int ScaleLength(int length, int to, int from) {
    return static_cast<int>(std::lround(static_cast<double>(length) * to / from));
}

// Native widgets at their natural size are larger than the template's controls (GTK's theme pads
// buttons and entries for touch); the template's sizes hold when the padding goes.
constexpr const char* kCompactStyle =
    "button { min-height: 0; min-width: 0; padding: 0 2px; }\n"
    "entry { min-height: 0; padding: 0 3px; }\n"
    "progressbar trough, progressbar progress { min-height: 0; }\n"
    "frame > label { padding: 0; }\n";

// A timer's period is platform time, as every tick of the program is; GLib's timers count wall
// time, so they get the wall time of the period at the clock's rate (tests run the clock faster).
int WallMilliseconds(std::uint32_t platformMs) {
    const long long wall = (platform::ToWallDuration(platformMs).count() + 999) / 1000;
    return static_cast<int>(std::clamp<long long>(wall, 1, std::numeric_limits<int>::max()));
}
constexpr int kPumpSliceMs = 5;

// A wait of the window thread for something outside (platform/window_thread_wait.h): once it is
// noticeable the windows take no input, so that neither a click nor the accessibility bus starts a
// second action inside it, and are drawn meanwhile (wx's UI events only: painting, sizing). A
// short wait does neither: the windows neither flicker nor run anything.
constexpr std::uint32_t kWaitLookMs = 10;
constexpr std::uint32_t kWaitNoticedMs = 150;

}  // namespace

void KeepClosesAgain();
void AskClosesKeptDuringWait();

namespace {

// Set while the window thread waits: the dialogs' timers skip their ticks meanwhile, as a Windows
// thread that waits takes no WM_TIMER (only the window thread reads it).
int windowThreadWaits = 0;

void WaitDrawingWindows(const std::function<bool()>& finished) {
    const std::uint32_t start = platform::GetTickCount();
    ++windowThreadWaits;
    // Insensitive in GTK's terms only: wx still takes the window manager's close request, which
    // the dialog keeps for after the wait (TemplateDialog::OnClose).
    std::vector<GtkWidget*> insensitive;
    bool noticed = false;
    while (!finished()) {
        if (!noticed && platform::GetTickCount() - start >= kWaitNoticedMs) {
            noticed = true;
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w != nullptr; w = w->next) {
                auto* widget = GTK_WIDGET(w->data);
                if (!gtk_widget_get_visible(widget) || !gtk_widget_get_sensitive(widget)) continue;
                gtk_widget_set_sensitive(widget, FALSE);
                insensitive.push_back(GTK_WIDGET(g_object_ref(widget)));
            }
            g_list_free(windows);
        }
        wxEventLoopBase* loop = noticed ? wxEventLoopBase::GetActive() : nullptr;
        if (loop != nullptr) {
            if (!loop->IsYielding()) {
                loop->YieldFor(wxEVT_CATEGORY_UI);
                KeepClosesAgain();
            }
        }
        platform::Sleep(kWaitLookMs);
    }
    --windowThreadWaits;
    // The windows take input again when the kept closes come.
    for (GtkWidget* widget : insensitive) {
        gtk_widget_set_sensitive(widget, TRUE);
        g_object_unref(widget);
    }
    if (windowThreadWaits == 0) AskClosesKeptDuringWait();
}

// The program's texts are 8-bit; Latin-1 keeps every byte.
wxString FromProgram(std::string_view text) {
    return wxString(text.data(), wxConvISO8859_1, text.size());
}
std::string ToProgram(const wxString& text) {
    const wxScopedCharBuffer bytes = text.mb_str(wxConvISO8859_1);
    return std::string(bytes.data(), bytes.length());
}

// A static control breaks its line at a carriage return; a GTK label at a line feed.
wxString DisplayText(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            shown += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            shown += text[i];
        }
    }
    return FromProgram(shown);
}

void SetAccessibleName(wxWindow* window, const std::string& name) {
    if (name.empty()) return;
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (widget == nullptr) return;
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible != nullptr) atk_object_set_name(accessible, DisplayText(name).utf8_str());
}

// The label of a static text or a group's frame; null for other controls.
GtkLabel* LabelWidget(wxWindow* window) {
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (widget != nullptr && GTK_IS_FRAME(widget)) widget = gtk_frame_get_label_widget(GTK_FRAME(widget));
    return widget != nullptr && GTK_IS_LABEL(widget) ? GTK_LABEL(widget) : nullptr;
}

void AddLabelRelation(GtkLabel* label, wxWindow* target) {
    AtkObject* from = gtk_widget_get_accessible(GTK_WIDGET(label));
    AtkObject* to = gtk_widget_get_accessible(static_cast<GtkWidget*>(target->GetHandle()));
    if (from == nullptr || to == nullptr) return;
    atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, to);
    atk_object_add_relationship(to, ATK_RELATION_LABELLED_BY, from);
}

// wx makes a static text or group the mnemonic label of the next control in the tab order, as
// Windows' keyboard mnemonics go, and GTK reports that as a label relation: in this template the
// next control is mostly not the labelled one ("Right Channel" before "Measure Offset"). The
// texts carry no mnemonics, so they take part in none; the template says what they label.
class TemplateText final : public wxStaticText {
public:
    using wxStaticText::wxStaticText;

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};
class TemplateGroup final : public wxStaticBox {
public:
    using wxStaticBox::wxStaticBox;

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

class DesktopApp final : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

// ---- The native parts of the model's dialogs and controls ---------------------------------------

// A box another thread asked for, and its answer: the pressed button, or the default once the
// window thread stops showing boxes.
struct WaitingBox {
    platform::Event done;
    std::atomic<int> answer{0};
    std::atomic<bool> released{false};
};
class TemplateDialog;
class DialogTimer;

namespace {
using Control = DialogModel::Control;
using Dialog = DialogModel::Dialog;
}  // namespace

struct DesktopControl final : DialogModel::Control {
    wxWindow* widget = nullptr;
};

struct DesktopDialog final : DialogModel::Dialog {
    TemplateDialog* window = nullptr;
    // Allocated from the first start until the dialog goes: a handler may kill the very timer
    // that called it.
    std::map<std::uintptr_t, std::unique_ptr<DialogTimer>> timers;
    bool modal = false;
    // Where the program last put the window, in its pixels, and where that put it on the screen:
    // read back unchanged while the window stays there, whatever the scaling rounded.
    Rect placedByProgram{};
    wxRect placedOnScreen;
};

struct DesktopWindowSystem::Impl {
    DesktopWindowSystem* owner = nullptr;
    // What the toolkit is given as the program's command line: its name alone.
    std::string programName;
    char* arguments[2] = {nullptr, nullptr};
    std::vector<ResourceFile> resources;
    std::map<int, std::map<int, std::string>> accessibleNames;  // by template, by control
    std::map<int, std::vector<LabelRelation>> labelRelations;   // by template
    bool ready = false;
    std::vector<std::unique_ptr<wxIconBundle>> icons;
    std::function<void()> dialogOperator;
    std::mutex boxOperatorLock;
    std::function<void(const platform::MessageBoxRequest&)> boxOperator;
    // Boxes other threads wait for. Closed while the window thread ends its boxes: a request
    // then gets its default answer at once instead of waiting for a loop that no longer runs.
    std::mutex waitingBoxesLock;
    std::vector<std::shared_ptr<WaitingBox>> waitingBoxes;
    bool boxesClosed = false;
    wxMessageDialog* box = nullptr;  // the box that is up
    // Dialogs the window manager asked to close while a box was up (or the window thread waited):
    // asked again once it is down.
    std::vector<Window> closesDuringBox;
    // Keeps the close request for the dialog of this GDK window; false when it is none of ours.
    bool KeepCloseOf(GdkWindow* window);
    void AskKeptCloses() { owner->AskKeptCloses(); }
    void KeepClose(Window dialog) {
        if (std::find(closesDuringBox.begin(), closesDuringBox.end(), dialog) == closesDuringBox.end())
            closesDuringBox.push_back(dialog);
    }
    void* clipboardBlock = nullptr;  // global-memory block handed out by GetClipboardData
    bool clipboardOpen = false;
    std::unique_ptr<platform::HidDeviceWatch> watch;
    // Set while the system exists: work queued from other threads finds it gone otherwise.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // The base units of the program's dialog font on this screen: the scale of its pixels.
    BaseUnits screenUnits = kTemplateFontUnits;

    int ToScreenX(int x) const { return ScaleLength(x, screenUnits.x, kTemplateFontUnits.x); }
    int ToScreenY(int y) const { return ScaleLength(y, screenUnits.y, kTemplateFontUnits.y); }
    int ToProgramX(int x) const { return ScaleLength(x, kTemplateFontUnits.x, screenUnits.x); }
    int ToProgramY(int y) const { return ScaleLength(y, kTemplateFontUnits.y, screenUnits.y); }
    wxRect ToScreen(const Rect& r) const {
        return wxRect(ToScreenX(r.left), ToScreenY(r.top), ToScreenX(r.Width()), ToScreenY(r.Height()));
    }
    Rect ToProgram(const wxRect& r) const {
        const int left = ToProgramX(r.x);
        const int top = ToProgramY(r.y);
        return Rect{left, top, left + ToProgramX(r.width), top + ToProgramY(r.height)};
    }

    // The model's dialogs and controls are all desktop ones here.
    DesktopDialog* DialogOf(Window window) const {
        return static_cast<DesktopDialog*>(owner->FindDialog(window));
    }
    DesktopControl* ControlOf(Window window) const {
        return static_cast<DesktopControl*>(owner->FindControl(window));
    }
    DesktopControl* ControlOfWidget(Dialog* dialog, const wxObject* widget) const {
        if (dialog == nullptr) return nullptr;
        for (const auto& control : dialog->controls) {
            auto* desktop = static_cast<DesktopControl*>(control.get());
            if (desktop->widget == widget) return desktop;
        }
        return nullptr;
    }
    const ResourceFile* Resource(int id) const {
        for (const ResourceFile& file : resources)
            if (file.id == id) return &file;
        return nullptr;
    }

    // The window's events, told to the model.
    void Notify(Control* control, std::uint16_t code) { owner->Notify(control, code); }
    void Key(Dialog* dialog, DialogKey key, Control* focused) {
        owner->HandleKey(dialog, key, focused);
    }
    void FreeClipboardBlock() {
        if (clipboardBlock != nullptr) platform::GlobalFree(clipboardBlock);
        clipboardBlock = nullptr;
    }
};

// A timer of a dialog: WM_TIMER with its id every period until killed. A killed timer stays
// allocated until its dialog goes, as a handler may kill the very timer that called it.
class DialogTimer final : public wxTimer {
public:
    DialogTimer(DesktopWindowSystem* system, Dialog* dialog, std::uintptr_t id)
        : system_(system), dialog_(dialog), id_(id) {}
    void Notify() override {
        if (windowThreadWaits == 0) system_->SendMessage(dialog_, kWmTimer, id_, 0);
    }

private:
    DesktopWindowSystem* system_;
    Dialog* dialog_;
    std::uintptr_t id_;
};

// The dialog window: the events of it and its controls, turned into the framework's messages.
class TemplateDialog final : public wxDialog {
public:
    TemplateDialog(DesktopWindowSystem::Impl* impl, Dialog* dialog, wxWindow* parent,
                   const wxString& caption, const wxPoint& position, const wxSize& size)
        : wxDialog(parent, wxID_ANY, caption, position, size,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
          impl_(impl), dialog_(dialog) {
        Bind(wxEVT_BUTTON, &TemplateDialog::OnButton, this);
        Bind(wxEVT_TEXT, &TemplateDialog::OnText, this);
        Bind(wxEVT_CLOSE_WINDOW, &TemplateDialog::OnClose, this);
        Bind(wxEVT_CHAR_HOOK, &TemplateDialog::OnCharHook, this);
    }

    // The dialog's model goes first: events that still arrive find nothing to tell.
    void Forget() { dialog_ = nullptr; }

private:
    void OnButton(wxCommandEvent& event) {
        Control* control = impl_->ControlOfWidget(dialog_, event.GetEventObject());
        if (control == nullptr || control->kind != ControlKind::kButton) return;
        impl_->Notify(control, kBnClicked);
    }

    // Typing; a text set by the program is announced where it is set.
    void OnText(wxCommandEvent& event) {
        Control* control = impl_->ControlOfWidget(dialog_, event.GetEventObject());
        if (control == nullptr || control->kind != ControlKind::kEdit) return;
        impl_->Notify(control, kEnChange);
    }

    // The close box asks; the client decides (by default: IDCANCEL, which ends the dialog). A
    // request made while a box is up or the window thread waits is asked after.
    void OnClose(wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
        if (dialog_ == nullptr) return;
        if (impl_->box != nullptr || windowThreadWaits > 0) impl_->KeepClose(dialog_);
        else impl_->owner->SendMessage(dialog_, kWmClose, 0, 0);
    }

    // The dialog manager's keys (Esc, Enter), handled as the model says.
    void OnCharHook(wxKeyEvent& event) {
        if (dialog_ == nullptr || !IsThisEnabled()) {
            event.Skip();
            return;
        }
        const int key = event.GetKeyCode();
        if (key == WXK_ESCAPE) {
            impl_->Key(dialog_, DialogKey::kEscape, FocusedControl());
        } else if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            impl_->Key(dialog_, DialogKey::kEnter, FocusedControl());
        } else {
            event.Skip();
        }
    }

    // GTK's own focus: the window's, also while the window is not the desktop's active one.
    Control* FocusedControl() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(GetHandle()));
        if (focus == nullptr) return nullptr;
        for (const auto& control : dialog_->controls)
            if (static_cast<DesktopControl*>(control.get())->widget->GetHandle() == focus)
                return control.get();
        return nullptr;
    }

    DesktopWindowSystem::Impl* impl_;
    Dialog* dialog_;
};

// ---- The system ---------------------------------------------------------------------------------

// GTK drops a window manager's close request (WM_DELETE_WINDOW) for a window behind a modal box:
// while a box is up, or the window thread waits, such a request for one of our dialogs is kept
// here instead, before GTK sees it, and made once the box is down (or the wait over), so that the
// operator's close is not lost. (wx's own yield puts GTK's handler back: WaitDrawingWindows puts
// this one again.)
DesktopWindowSystem::Impl* eventsKeptFor = nullptr;

void HandleEvent(GdkEvent* event, gpointer) {
    DesktopWindowSystem::Impl* impl = eventsKeptFor;
    if (impl != nullptr && event->type == GDK_DELETE && (impl->box != nullptr || windowThreadWaits > 0) &&
        impl->KeepCloseOf(event->any.window))
        return;
    gtk_main_do_event(event);
}

void PassToGtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }

void KeepClosesDuringBoxes(DesktopWindowSystem::Impl* impl) {
    eventsKeptFor = impl;
    if (impl != nullptr) gdk_event_handler_set(HandleEvent, nullptr, nullptr);
    else gdk_event_handler_set(PassToGtk, nullptr, nullptr);
}

void AskClosesKeptDuringWait() {
    if (eventsKeptFor != nullptr && eventsKeptFor->box == nullptr) eventsKeptFor->AskKeptCloses();
}

void KeepClosesAgain() {
    if (eventsKeptFor != nullptr) gdk_event_handler_set(HandleEvent, nullptr, nullptr);
}

bool DesktopWindowSystem::Impl::KeepCloseOf(GdkWindow* window) {
    for (const auto& dialog : owner->Dialogs()) {
        auto* widget = static_cast<GtkWidget*>(static_cast<DesktopDialog*>(dialog.get())->window->GetHandle());
        if (widget == nullptr || window == nullptr || gtk_widget_get_window(widget) != window) continue;
        KeepClose(dialog.get());
        return true;
    }
    return false;
}

DesktopWindowSystem::DesktopWindowSystem(std::string programName,
                                         std::vector<DialogTemplate> templates,
                                         std::vector<ResourceFile> resources)
    : DialogModel(std::move(templates)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->resources = std::move(resources);
    SetWindowThread(std::this_thread::get_id());

    // X11 only, on a Wayland session through XWayland: a Wayland client can neither place its
    // window nor learn where it stands, which the program's dialogs do (their template position,
    // MoveWindow, GetWindowRect), and GTK on a compositor without input devices fails at the
    // first modal run. A Wayland session without an X display gives no display: the program says
    // so and ends (GDK_BACKEND naming another backend is refused the same way).
    gdk_set_allowed_backends("x11");
    new DesktopApp;  // becomes wxTheApp; wxEntryCleanup deletes it
    impl_->programName = std::move(programName);
    impl_->arguments[0] = impl_->programName.data();
    int count = 1;
    impl_->ready = wxEntryStart(count, impl_->arguments);
    if (!impl_->ready) return;
    wxInitAllImageHandlers();
    wxTheApp->SetExitOnFrameDelete(false);

    GtkCssProvider* style = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(style, kCompactStyle, -1, nullptr)) {
        if (GdkScreen* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(style),
                                                      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(style);
    platform::SetWindowThreadWaitLoop(WaitDrawingWindows);
    KeepClosesDuringBoxes(impl_.get());
    // The program's pixels scale with the font of its (first) dialog.
    if (!Templates().empty())
        impl_->screenUnits = MeasureBaseUnits(TemplateFont(Templates().front()));
}

DesktopWindowSystem::~DesktopWindowSystem() {
    impl_->alive->store(false);
    if (impl_->ready) {
        platform::SetWindowThreadWaitLoop(nullptr);
        KeepClosesDuringBoxes(nullptr);
    }
    ReleaseWaitingBoxes(true);
    impl_->watch.reset();  // no device change is queued after this
    while (!Dialogs().empty()) DestroyWindow(Dialogs().back().get());
    impl_->FreeClipboardBlock();
    impl_->icons.clear();
    if (impl_->ready) wxEntryCleanup();
}

bool DesktopWindowSystem::Ready() const { return impl_->ready; }

void DesktopWindowSystem::SetAccessibleNames(int templateId, std::map<int, std::string> names) {
    impl_->accessibleNames[templateId] = std::move(names);
}

void DesktopWindowSystem::SetLabelRelations(int templateId, std::vector<LabelRelation> relations) {
    impl_->labelRelations[templateId] = std::move(relations);
}

bool DesktopWindowSystem::ForwardHidDeviceChanges(std::uint16_t vendorId, platform::Dword* error) {
    platform::Dword ignored = 0;
    if (error == nullptr) error = &ignored;
    impl_->watch = platform::HidDeviceWatch::Start(
        vendorId,
        [this](const platform::HidDeviceChange& change) {
            const WParam event = change.arrived ? kDbtDeviceArrival : kDbtDeviceRemoveComplete;
            // Windows sends the message to every top-level window; here every open dialog.
            RunOnWindowThread([this, event] {
                std::vector<Window> open;
                for (const auto& dialog : Dialogs()) open.push_back(dialog.get());
                for (Window dialog : open)
                    if (FindDialog(dialog) != nullptr)
                        SendMessage(dialog, kWmDeviceChange, event, 0);
            });
        },
        error);
    return impl_->watch != nullptr;
}

void DesktopWindowSystem::RunOnWindowThread(std::function<void()> work) {
    if (!impl_->ready || wxTheApp == nullptr) return;
    std::weak_ptr<std::atomic<bool>> alive = impl_->alive;
    wxTheApp->CallAfter([alive, work = std::move(work)] {
        const auto living = alive.lock();
        if (living && living->load()) work();
    });
}

void DesktopWindowSystem::SetOperator(std::function<void()> drive) {
    impl_->dialogOperator = std::move(drive);
}

void DesktopWindowSystem::SetMessageBoxOperator(std::function<void(const platform::MessageBoxRequest&)> drive) {
    std::lock_guard<std::mutex> lock(impl_->boxOperatorLock);
    impl_->boxOperator = std::move(drive);
}

bool DesktopWindowSystem::PumpUntil(const std::function<bool()>& condition, std::uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
            loop->DispatchTimeout(kPumpSliceMs);
        } else {
            wxEventLoopBase* temporary = wxTheApp->GetTraits()->CreateEventLoop();
            {
                wxEventLoopActivator active(temporary);
                temporary->DispatchTimeout(kPumpSliceMs);
                wxTheApp->ProcessPendingEvents();
            }
            delete temporary;
        }
        wxTheApp->ProcessPendingEvents();
    }
}

void* DesktopWindowSystem::NativeWidget(Window window) const {
    if (const DesktopDialog* dialog = impl_->DialogOf(window)) return dialog->window->GetHandle();
    if (const DesktopControl* control = impl_->ControlOf(window)) return control->widget->GetHandle();
    return nullptr;
}

// As the operator's click: GTK's "clicked", which wx turns into its button event (OnButton).
void DesktopWindowSystem::Click(Control& button) {
    gtk_button_clicked(GTK_BUTTON(static_cast<DesktopControl&>(button).widget->GetHandle()));
}

// ---- Message boxes ------------------------------------------------------------------------------

int DesktopWindowSystem::ShowMessageBox(const platform::MessageBoxRequest& request) {
    const int buttons = static_cast<int>(request.flags & 0xF);
    const int unanswered = buttons == platform::kMbYesNo ? platform::kIdYes : platform::kIdOk;
    if (!impl_->ready) return unanswered;
    if (std::this_thread::get_id() != WindowThread()) return ShowBoxForOtherThread(request, unanswered);
    long style = buttons == platform::kMbYesNo ? wxYES_NO : buttons == platform::kMbOkCancel ? (wxOK | wxCANCEL) : wxOK;
    switch (request.flags & 0xF0) {
        case platform::kMbIconError: style |= wxICON_ERROR; break;
        case platform::kMbIconQuestion: style |= wxICON_QUESTION; break;
        case platform::kMbIconExclamation: style |= wxICON_WARNING; break;
        case platform::kMbIconInformation: style |= wxICON_INFORMATION; break;
        default: style |= wxICON_NONE; break;
    }
    wxWindow* parent = nullptr;
    if (const DesktopDialog* dialog = impl_->DialogOf(request.owner)) parent = dialog->window;
    const wxString caption = request.caption.empty()
                                 ? wxString("Error")
                                 : wxString::FromUTF8(platform::Utf16ToUtf8(request.caption));
    wxMessageDialog box(parent, wxString::FromUTF8(platform::Utf16ToUtf8(request.text)), caption, style);
    {
        std::lock_guard<std::mutex> lock(impl_->boxOperatorLock);
        if (impl_->boxOperator) {
            auto drive = std::move(impl_->boxOperator);
            impl_->boxOperator = nullptr;
            platform::MessageBoxRequest shown = request;
            RunOnWindowThread([drive = std::move(drive), shown] { drive(shown); });
        }
    }
    wxMessageDialog* outer = impl_->box;
    impl_->box = &box;
    const int answer = box.ShowModal();
    impl_->box = outer;
    if (outer == nullptr) AskKeptCloses();
    switch (answer) {
        case wxID_YES: return platform::kIdYes;
        case wxID_NO: return platform::kIdNo;
        case wxID_CANCEL: return platform::kIdCancel;
        default: return platform::kIdOk;
    }
}

// After the window thread's turn: the box's owner is enabled again by then.
void DesktopWindowSystem::AskKeptCloses() {
    std::vector<Window> closes;
    closes.swap(impl_->closesDuringBox);
    if (closes.empty()) return;
    RunOnWindowThread([this, closes] {
        for (Window dialog : closes)
            if (FindDialog(dialog) != nullptr) SendMessage(dialog, kWmClose, 0, 0);
    });
}

// Windows shows a box from any thread, in a loop of that thread's own; here only the window
// thread runs windows, so it shows the box while the asking thread waits for the answer (a
// driver's capture thread telling why its recording ended, the poll thread's connection errors).
// The wait ends with the default answer when the window thread stops showing boxes before this
// one is shown, so a thread never waits on a window that can no longer come.
int DesktopWindowSystem::ShowBoxForOtherThread(const platform::MessageBoxRequest& request, int unanswered) {
    auto waiting = std::make_shared<WaitingBox>();
    waiting->answer.store(unanswered);
    {
        std::lock_guard<std::mutex> lock(impl_->waitingBoxesLock);
        if (impl_->boxesClosed) return unanswered;
        impl_->waitingBoxes.push_back(waiting);
    }
    platform::MessageBoxRequest shown = request;
    shown.owner = nullptr;  // no window of the asking thread; the dialog stays usable, as on Windows
    RunOnWindowThread([this, shown, waiting] {
        // Answered by the window thread's end already: the box would have nobody to answer to.
        if (waiting->released.load()) return;
        const int answer = ShowMessageBox(shown);
        if (!waiting->released.exchange(true)) waiting->answer.store(answer);
        ForgetWaitingBox(waiting.get());
        waiting->done.Set();
    });
    waiting->done.Wait(platform::kInfinite);
    return waiting->answer.load();
}

void DesktopWindowSystem::ForgetWaitingBox(const void* box) {
    std::lock_guard<std::mutex> lock(impl_->waitingBoxesLock);
    auto& boxes = impl_->waitingBoxes;
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const auto& waiting) { return waiting.get() == box; }),
                boxes.end());
}

void DesktopWindowSystem::ReleaseWaitingBoxes(bool closed) {
    std::vector<std::shared_ptr<WaitingBox>> released;
    {
        std::lock_guard<std::mutex> lock(impl_->waitingBoxesLock);
        impl_->boxesClosed = closed;
        released.swap(impl_->waitingBoxes);
    }
    // Each keeps the default answer it was given when it was asked for.
    for (const auto& waiting : released) {
        waiting->released.store(true);
        waiting->done.Set();
    }
}

void DesktopWindowSystem::InstallMessageBoxHandler() {
    ReleaseWaitingBoxes(false);
    platform::SetMessageBoxHandler(
        [this](const platform::MessageBoxRequest& request) { return ShowMessageBox(request); });
}

void DesktopWindowSystem::UninstallMessageBoxHandler() {
    ReleaseWaitingBoxes(true);
    // Waits for handlers still running: with the boxes closed, each returns at once.
    platform::SetMessageBoxHandler(nullptr);
    ReleaseWaitingBoxes(false);
}

bool DesktopWindowSystem::AnswerMessageBox(int answer) {
    if (impl_->box == nullptr) return false;
    auto* widget = static_cast<GtkWidget*>(impl_->box->GetHandle());
    if (widget == nullptr || !GTK_IS_DIALOG(widget)) return false;
    int response = GTK_RESPONSE_OK;
    switch (answer) {
        case platform::kIdYes: response = GTK_RESPONSE_YES; break;
        case platform::kIdNo: response = GTK_RESPONSE_NO; break;
        case platform::kIdCancel: response = GTK_RESPONSE_CANCEL; break;
        default: break;
    }
    gtk_dialog_response(GTK_DIALOG(widget), response);
    return true;
}

// ---- Dialogs ------------------------------------------------------------------------------------

// A template's row as a native control, fixed at the template's rectangle.
std::unique_ptr<Control> DesktopWindowSystem::MakeControl(Dialog& dialog,
                                                          const ControlTemplate& item) {
    auto control = std::make_unique<DesktopControl>();
    const Rect pixels = DluToPixels(dialog.units, item.x, item.y, item.width, item.height);
    const wxPoint at(pixels.left, pixels.top);
    const wxSize size(pixels.Width(), pixels.Height());
    const wxWindowID id = item.id > 0 ? item.id : wxID_ANY;
    wxWindow* parentWindow = static_cast<DesktopDialog&>(dialog).window;
    switch (item.kind) {
        case ControlKind::kEdit:
            control->widget = new wxTextCtrl(parentWindow, id, FromProgram(item.text), at, size);
            break;
        case ControlKind::kButton:
            control->widget = new wxButton(parentWindow, id, DisplayText(item.text), at, size,
                                           wxBU_EXACTFIT);
            break;
        case ControlKind::kText:
        case ControlKind::kCentredText:
            control->widget = new TemplateText(
                parentWindow, id, DisplayText(item.text), at, size,
                wxST_NO_AUTORESIZE |
                    (item.kind == ControlKind::kCentredText ? wxALIGN_CENTRE_HORIZONTAL : wxALIGN_LEFT));
            // A static control breaks its lines between words where the text is too wide.
            if (GTK_IS_LABEL(control->widget->GetHandle())) {
                GtkLabel* label = GTK_LABEL(control->widget->GetHandle());
                gtk_label_set_line_wrap(label, TRUE);
                gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD);
            }
            break;
        case ControlKind::kGroup:
            control->widget = new TemplateGroup(parentWindow, id, DisplayText(item.text), at, size);
            break;
        case ControlKind::kPicture: {
            wxBitmap bitmap;
            if (const ResourceFile* file = impl_->Resource(item.resource)) {
                wxMemoryInputStream stream(file->bytes.data(), file->bytes.size());
                wxImage image(stream, wxBITMAP_TYPE_BMP);
                if (image.IsOk()) bitmap = wxBitmap(image);
            }
            control->widget = new wxStaticBitmap(parentWindow, id, bitmap, at, size);
            break;
        }
        case ControlKind::kProgress:
            control->widget = new wxGauge(parentWindow, id, kProgressMax, at, size);
            break;
    }
    // Fixed at the template's rectangle, whatever the widget would rather have.
    control->widget->SetSize(at.x, at.y, size.x, size.y);
    if (!item.tabStop) control->widget->SetCanFocus(false);
    // Buttons, texts and groups are named by their labels, which GTK follows as they change.
    const std::map<int, std::string>& names = impl_->accessibleNames[dialog.source->id];
    const auto named = names.find(item.id);
    if (named != names.end()) SetAccessibleName(control->widget, named->second);
    return control;
}

Window DesktopWindowSystem::CreateModelessDialog(int templateId, Window owner,
                                                 DialogClient* client) {
    if (!impl_->ready || client == nullptr) return nullptr;
    const DialogTemplate* source = FindTemplate(templateId);
    if (source == nullptr) return nullptr;

    auto model = std::make_unique<DesktopDialog>();
    DesktopDialog* window = model.get();
    wxWindow* parent = nullptr;
    if (const DesktopDialog* ownerDialog = impl_->DialogOf(owner)) parent = ownerDialog->window;
    // The template's font, whose base units place the controls, as Windows places them.
    const wxFont font = TemplateFont(*source);
    window->units = MeasureBaseUnits(font);
    const BaseUnits& units = window->units;
    // A dialog without owner stands at its template position on the work area.
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxPoint position(area.x + DluToPixelsX(units, source->x),
                           area.y + DluToPixelsY(units, source->y));
    // The template's size as the window's: the frame's share is not known before the window is
    // on screen. (A client size set here would stick: GTK would refuse the program's shrinking.)
    const wxSize size(DluToPixelsX(units, source->width), DluToPixelsY(units, source->height));
    window->window = new TemplateDialog(impl_.get(), window, parent,
                                        FromProgram(source->caption), position, size);
    if (font.IsOk()) window->window->SetFont(font);
    // Created in template order, which GTK takes as the focus chain: the tab order.
    Dialog* dialog = AddDialog(std::move(model), *source, client);

    // The template's own label relations; the texts label nothing else (TemplateText).
    const auto widgetOf = [&](std::size_t row) {
        return static_cast<DesktopControl*>(dialog->controls[row].get())->widget;
    };
    for (const LabelRelation& relation : impl_->labelRelations[templateId]) {
        const auto row = std::find_if(source->controls.begin(), source->controls.end(),
                                      [&](const ControlTemplate& t) {
                                          return t.text == relation.text && t.x == relation.x &&
                                                 t.y == relation.y;
                                      });
        if (row == source->controls.end()) continue;
        const auto index = static_cast<std::size_t>(row - source->controls.begin());
        GtkLabel* label = LabelWidget(widgetOf(index));
        if (label == nullptr) continue;
        for (std::size_t i = 0; i < dialog->controls.size(); ++i)
            if (std::find(relation.controls.begin(), relation.controls.end(),
                          dialog->controls[i]->id) != relation.controls.end())
                AddLabelRelation(label, widgetOf(i));
    }

    // Tab follows the template's order, set here rather than left to wx's next idle time.
    GList* chain = nullptr;
    for (std::size_t i = 0; i < source->controls.size(); ++i)
        if (source->controls[i].tabStop) chain = g_list_prepend(chain, widgetOf(i)->GetHandle());
    chain = g_list_reverse(chain);
    if (chain != nullptr) {
        GtkWidget* container = gtk_widget_get_parent(static_cast<GtkWidget*>(chain->data));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_CONTAINER(container)) gtk_container_set_focus_chain(GTK_CONTAINER(container), chain);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_list_free(chain);

    const LResult focusDefault = SendMessage(dialog, kWmInitDialog, 0, 0);
    if (FindDialog(dialog) == nullptr) return nullptr;
    // TRUE from WM_INITDIALOG: the focus goes to the first tab stop.
    if (focusDefault != 0) {
        auto first = std::find_if(source->controls.begin(), source->controls.end(),
                                  [](const ControlTemplate& t) { return t.tabStop; });
        if (first != source->controls.end())
            widgetOf(static_cast<std::size_t>(first - source->controls.begin()))->SetFocus();
    }
    return dialog;
}

std::intptr_t DesktopWindowSystem::RunModalDialog(int templateId, Window owner,
                                                  DialogClient* client) {
    auto* dialog = impl_->DialogOf(CreateModelessDialog(templateId, owner, client));
    if (dialog == nullptr) return -1;
    if (!dialog->ended) {
        if (impl_->dialogOperator) {
            auto drive = std::move(impl_->dialogOperator);
            impl_->dialogOperator = nullptr;
            RunOnWindowThread(std::move(drive));
        }
        dialog->modal = true;
        dialog->window->ShowModal();
        dialog->modal = false;
    }
    const std::intptr_t result = dialog->result;
    DestroyWindow(static_cast<Dialog*>(dialog));
    return result;
}

void DesktopWindowSystem::ShowEnded(Dialog& ended) {
    auto& dialog = static_cast<DesktopDialog&>(ended);
    if (dialog.modal && dialog.window->IsModal()) dialog.window->EndModal(wxID_CANCEL);
    if (!dialog.modal) dialog.window->Hide();
}

void DesktopWindowSystem::DestroyWindow(Window window) {
    DesktopDialog* dialog = impl_->DialogOf(window);
    if (dialog == nullptr) return;
    for (auto& timer : dialog->timers) timer.second->Stop();
    dialog->window->Forget();
    dialog->window->Destroy();
    // The timers go with the model; a timer whose handler destroyed its own dialog is not among
    // them, as the dialog ends before it is destroyed.
    RemoveDialog(dialog);
}

// ---- What the model shows -----------------------------------------------------------------------

std::string DesktopWindowSystem::TextOf(const Control& control) const {
    // An edit box's text is its widget's: the operator types into it.
    if (control.kind != ControlKind::kEdit) return control.text;
    const auto* edit = static_cast<wxTextCtrl*>(static_cast<const DesktopControl&>(control).widget);
    return ToProgram(edit->GetValue());
}

void DesktopWindowSystem::ShowText(Control& control) {
    wxWindow* widget = static_cast<DesktopControl&>(control).widget;
    switch (control.kind) {
        case ControlKind::kEdit:
            // ChangeValue sends no event of its own: the model's notice is the one, at once, as
            // an edit box gives it for every new text, typed or set.
            static_cast<wxTextCtrl*>(widget)->ChangeValue(FromProgram(control.text));
            break;
        case ControlKind::kPicture:
        case ControlKind::kProgress:
            break;
        default:
            widget->SetLabel(DisplayText(control.text));
            break;
    }
}

void DesktopWindowSystem::ShowCaption(Dialog& dialog) {
    static_cast<DesktopDialog&>(dialog).window->SetTitle(FromProgram(dialog.caption));
}

void DesktopWindowSystem::ShowEnabled(Window window, bool enable) {
    if (DesktopControl* control = impl_->ControlOf(window)) {
        control->widget->Enable(enable);
    } else if (DesktopDialog* dialog = impl_->DialogOf(window)) {
        dialog->window->Enable(enable);
    }
}

bool DesktopWindowSystem::IsWindowEnabled(Window window) {
    if (const DesktopControl* control = impl_->ControlOf(window))
        return control->widget->IsThisEnabled();
    const DesktopDialog* dialog = impl_->DialogOf(window);
    return dialog != nullptr && dialog->window->IsThisEnabled();
}

void DesktopWindowSystem::ShowProgress(Control& control) {
    static_cast<wxGauge*>(static_cast<DesktopControl&>(control).widget)->SetValue(control.progress);
}

void DesktopWindowSystem::ShowIcons(Dialog& shown) {
    auto& dialog = static_cast<DesktopDialog&>(shown);
    if (auto* bundle = static_cast<wxIconBundle*>(dialog.icons[kIconBig]))
        dialog.window->SetIcons(*bundle);
    else if (auto* small = static_cast<wxIconBundle*>(dialog.icons[kIconSmall]))
        dialog.window->SetIcons(*small);
}

// ---- Windows' places ----------------------------------------------------------------------------

bool DesktopWindowSystem::IsIconic(Window window) {
    const DesktopDialog* dialog = impl_->DialogOf(window);
    return dialog != nullptr && dialog->window->IsIconized();
}

Rect DesktopWindowSystem::GetWindowRect(Window window) {
    if (const DesktopDialog* dialog = impl_->DialogOf(window)) {
        const wxRect r = dialog->window->GetRect();
        if (r == dialog->placedOnScreen) return dialog->placedByProgram;
        return impl_->ToProgram(r);
    }
    if (const DesktopControl* control = impl_->ControlOf(window)) {
        // The client area's screen origin: the frame's borders are even left and right and the
        // caption takes the rest of the height.
        const TemplateDialog* frame = static_cast<const DesktopDialog*>(control->dialog)->window;
        const wxRect outer = frame->GetRect();
        const wxSize client = frame->GetClientSize();
        const int border = (outer.width - client.x) / 2;
        const int x = outer.x + border;
        const int y = outer.y + outer.height - client.y - border;
        const wxRect r = control->widget->GetRect();
        return impl_->ToProgram(wxRect(x + r.x, y + r.y, r.width, r.height));
    }
    return Rect{};
}

Rect DesktopWindowSystem::GetClientRect(Window window) {
    wxSize size;
    if (const DesktopDialog* dialog = impl_->DialogOf(window)) {
        size = dialog->window->GetClientSize();
    } else if (const DesktopControl* control = impl_->ControlOf(window)) {
        size = control->widget->GetSize();
    }
    return Rect{0, 0, std::max(0, impl_->ToProgramX(size.x)), std::max(0, impl_->ToProgramY(size.y))};
}

void DesktopWindowSystem::MoveWindow(Window window, const Rect& rect, bool /*repaint*/) {
    const wxRect r = impl_->ToScreen(rect);
    if (DesktopDialog* dialog = impl_->DialogOf(window)) {
        dialog->window->SetSize(r.x, r.y, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
        dialog->placedByProgram = rect;
        dialog->placedOnScreen = dialog->window->GetRect();
    } else if (DesktopControl* control = impl_->ControlOf(window)) {
        control->widget->SetSize(r.x, r.y, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
    }
}

Rect DesktopWindowSystem::GetWorkArea() {
    if (!impl_->ready) return Rect{};
    return impl_->ToProgram(wxDisplay(0u).GetClientArea());
}

// ---- Timers -------------------------------------------------------------------------------------

bool DesktopWindowSystem::StartTimer(Dialog& started, std::uintptr_t id, std::uint32_t periodMs) {
    auto& dialog = static_cast<DesktopDialog&>(started);
    auto& timer = dialog.timers[id];
    if (!timer) timer = std::make_unique<DialogTimer>(this, &started, id);
    return timer->Start(WallMilliseconds(periodMs));
}

void DesktopWindowSystem::StopTimer(Dialog& stopped, std::uintptr_t id) {
    auto& dialog = static_cast<DesktopDialog&>(stopped);
    auto timer = dialog.timers.find(id);
    if (timer != dialog.timers.end()) timer->second->Stop();
}

// ---- Painting and icons -------------------------------------------------------------------------

PaintContext DesktopWindowSystem::BeginPaint(Window window) {
    DesktopDialog* dialog = impl_->DialogOf(window);
    return dialog == nullptr ? nullptr : new wxClientDC(dialog->window);
}

void DesktopWindowSystem::EndPaint(Window /*window*/, PaintContext context) {
    delete static_cast<wxClientDC*>(context);
}

void DesktopWindowSystem::DrawIcon(PaintContext context, int x, int y, Icon icon) {
    auto* dc = static_cast<wxClientDC*>(context);
    auto* bundle = static_cast<wxIconBundle*>(icon);
    if (dc == nullptr || bundle == nullptr) return;
    const wxIcon image = bundle->GetIcon(wxSize(kIconSize, kIconSize));
    if (image.IsOk()) dc->DrawIcon(image, impl_->ToScreenX(x), impl_->ToScreenY(y));
}

// Loaded once per call and kept for the system's life, as the system's shared icons are.
Icon DesktopWindowSystem::LoadIcon(int resourceId) {
    const ResourceFile* file = impl_->Resource(resourceId);
    if (!impl_->ready || file == nullptr) return nullptr;
    wxMemoryInputStream stream(file->bytes.data(), file->bytes.size());
    auto bundle = std::make_unique<wxIconBundle>(stream, wxBITMAP_TYPE_ICO);
    if (bundle->IsEmpty()) return nullptr;
    impl_->icons.push_back(std::move(bundle));
    return impl_->icons.back().get();
}

// ---- The clipboard ------------------------------------------------------------------------------

bool DesktopWindowSystem::OpenClipboard(Window /*owner*/) {
    if (!impl_->ready || impl_->clipboardOpen || !wxTheClipboard->Open()) return false;
    impl_->clipboardOpen = true;
    return true;
}

bool DesktopWindowSystem::IsClipboardFormatAvailable(std::uint32_t format) {
    return impl_->ready && format == kClipboardText && wxTheClipboard->IsSupported(wxDF_TEXT);
}

// The text as CF_TEXT gives it: the program's 8-bit text with a terminating zero, in a block that
// stays the clipboard's (until the next read or the system's end).
void* DesktopWindowSystem::GetClipboardData(std::uint32_t format) {
    if (!impl_->clipboardOpen || format != kClipboardText) return nullptr;
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return nullptr;
    const std::string text = ToProgram(data.GetText());
    impl_->FreeClipboardBlock();
    impl_->clipboardBlock = platform::GlobalAlloc(platform::kGmemMoveable, text.size() + 1);
    if (impl_->clipboardBlock == nullptr) return nullptr;
    if (void* bytes = platform::GlobalLock(impl_->clipboardBlock)) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        platform::GlobalUnlock(impl_->clipboardBlock);
    }
    return impl_->clipboardBlock;
}

bool DesktopWindowSystem::CloseClipboard() {
    if (!impl_->clipboardOpen) return false;
    impl_->clipboardOpen = false;
    wxTheClipboard->Close();
    return true;
}

}  // namespace ui
