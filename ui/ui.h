// The window system behind the program's dialog framework: dialogs from templates, their controls,
// window messages, timers, the clipboard and icons. One front door, three backends:
//   - Win32 (ui/win32/): real windows from the templates that windres compiled into the program,
//     run by the system's dialog manager;
//   - headless (ui/headless/): the same dialogs as objects in memory, built from templates the
//     program hands over, with timers on the platform clock. Tests drive it as an operator would
//     (press, type, wait) and read back what a screen would show;
//   - desktop (ui/wx/): the same dialogs as native GTK windows through wxWidgets, on Linux.
// The framework never includes an OS header; it sees windows as handles and messages with the
// values Windows gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

using Window = void*;  // HWND, or a headless window
using Icon = void*;    // HICON, or a headless token
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Messages and notifications the framework uses, with their Windows values.
enum : std::uint32_t {
    kWmSetText = 0x000C,
    kWmGetText = 0x000D,
    kWmPaint = 0x000F,
    kWmClose = 0x0010,
    kWmQueryDragIcon = 0x0037,
    kWmSetIcon = 0x0080,
    kWmIconEraseBackground = 0x0027,
    kWmInitDialog = 0x0110,
    kWmCommand = 0x0111,
    kWmSysCommand = 0x0112,
    kWmTimer = 0x0113,
    kWmDeviceChange = 0x0219,
    kBmClick = 0x00F5,
    kPbmSetPos = 0x0402,
    kPbmGetPos = 0x0408,
};
// WM_COMMAND notification codes (high word of wParam).
enum : std::uint16_t { kBnClicked = 0, kEnChange = 0x0300 };
// Dialog results and the two standard command ids.
enum : int { kIdOk = 1, kIdCancel = 2 };
enum : WParam { kIconSmall = 0, kIconBig = 1 };
enum : std::uint32_t { kClipboardText = 1 };  // CF_TEXT
enum : int { kMetricIconWidth = 11, kMetricIconHeight = 12 };  // SM_CXICON, SM_CYICON

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect& other) const {
        return left == other.left && top == other.top && right == other.right &&
               bottom == other.bottom;
    }
};

// The kinds of control a template holds.
enum class ControlKind { kEdit, kButton, kText, kCentredText, kGroup, kPicture, kProgress };

struct ControlTemplate {
    ControlKind kind = ControlKind::kText;
    int id = -1;
    std::string text;
    int resource = 0;  // the bitmap of a picture
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    bool tabStop = false;
};

struct DialogTemplate {
    int id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    std::string caption;
    int fontPoints = 0;
    std::string fontFace;
    std::vector<ControlTemplate> controls;  // in tab order
};

// A static text or group of a template and the controls it labels, for window systems that tell
// the accessibility bus. Known by its text and its top left corner in dialog units: static texts
// share one id.
struct LabelRelation {
    std::string text;
    int x = 0;
    int y = 0;
    std::vector<int> controls;
};

// What the framework gives a dialog: every message of the dialog window comes here. Returns true
// when the message was handled and *result holds its answer; false leaves it to the system's
// default dialog processing (a close box ending the dialog, Esc cancelling it...).
class DialogClient {
public:
    virtual bool HandleDialogMessage(Window dialog, std::uint32_t message, WParam wParam,
                                     LParam lParam, LResult* result) = 0;

protected:
    ~DialogClient() = default;
};

// A paint session of one window (BeginPaint ... EndPaint).
using PaintContext = void*;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Dialogs. RunModalDialog returns the value given to EndDialog, or -1 when the dialog could
    // not be created. CreateModelessDialog returns null on failure.
    virtual std::intptr_t RunModalDialog(int templateId, Window owner, DialogClient* client) = 0;
    virtual Window CreateModelessDialog(int templateId, Window owner, DialogClient* client) = 0;
    virtual void EndDialog(Window dialog, std::intptr_t result) = 0;
    virtual void DestroyWindow(Window window) = 0;
    virtual Window GetDialogItem(Window dialog, int id) = 0;

    // Windows and controls. Texts are 8-bit (the program's code page).
    virtual LResult SendMessage(Window window, std::uint32_t message, WParam wParam,
                                LParam lParam) = 0;
    virtual void SetWindowText(Window window, std::string_view text) = 0;
    // At most capacity - 1 characters and a terminating zero; returns the characters copied.
    virtual int GetWindowText(Window window, char* buffer, int capacity) = 0;
    // A disabled dialog takes no input, nor do its controls (a modal box disables its owner).
    virtual void EnableWindow(Window window, bool enable) = 0;
    virtual bool IsWindowEnabled(Window window) = 0;
    // The dialog of the calling thread that has the operator's attention, or null (also on a
    // thread that runs no windows). What a box without owner is given as its owner.
    virtual Window GetActiveWindow() { return nullptr; }
    virtual bool IsIconic(Window window) = 0;
    virtual Rect GetWindowRect(Window window) = 0;   // screen pixels
    virtual Rect GetClientRect(Window window) = 0;   // client pixels, left/top 0
    virtual void MoveWindow(Window window, const Rect& rect, bool repaint) = 0;
    virtual Rect GetWorkArea() = 0;                  // where a dialog without owner is centred
    virtual int GetSystemMetric(int metric) = 0;

    // Timers: WM_TIMER with the id to the window every period milliseconds until killed.
    virtual bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) = 0;
    virtual bool KillTimer(Window window, std::uintptr_t id) = 0;

    // Painting (a WM_PAINT the client leaves unhandled gets the system's default) and icons.
    virtual PaintContext BeginPaint(Window window) = 0;
    virtual void EndPaint(Window window, PaintContext context) = 0;
    virtual void DrawIcon(PaintContext context, int x, int y, Icon icon) = 0;
    virtual Icon LoadIcon(int resourceId) = 0;

    // The clipboard. GetClipboardData returns a global-memory block (platform/global_memory.h)
    // that stays the clipboard's; null when there is none.
    virtual bool OpenClipboard(Window owner) = 0;
    virtual bool IsClipboardFormatAvailable(std::uint32_t format) = 0;
    virtual void* GetClipboardData(std::uint32_t format) = 0;
    virtual bool CloseClipboard() = 0;
};

// The window system in use: the one installed last, else the platform's own (Win32 on Windows,
// a headless one elsewhere).
WindowSystem& CurrentWindowSystem();
// Installs a window system for the following calls (null: back to the platform's own). The caller
// keeps it alive while it is installed.
void InstallWindowSystem(WindowSystem* system);

// The program's executable, as a full path (8-bit).
std::string ExecutablePath();

}  // namespace ui
