// The Win32 window system: real dialogs from the templates that windres compiled into the program,
// run by the system's dialog manager. The dialog's client is handed to the dialog manager as the
// creation parameter and kept in the window's DWLP_USER slot from WM_INITDIALOG on, so every later
// message finds its client in the window itself: no thunks, hooks or tables of windows.
#include <iterator>
#include <mutex>
#include <vector>

// Before windows.h: its A/W macros would rename the interface's methods.
#include "ui/backend.h"
#include "platform/win32/windows_api.h"

#include <commctrl.h>

// windows.h maps these names to their A/W variants by macro, which would rename our own methods;
// the backend calls the 8-bit variants by their full names.
#undef SendMessage
#undef SetWindowText
#undef GetWindowText
#undef LoadIcon

namespace ui {
namespace {

// The program's own module: templates, icons and bitmaps live in the executable.
HINSTANCE ProgramModule() { return ::GetModuleHandleA(nullptr); }

HWND ToHwnd(Window window) { return static_cast<HWND>(window); }

Rect FromRect(const RECT& rect) { return Rect{rect.left, rect.top, rect.right, rect.bottom}; }

// The progress bar is a common control: its window class exists only once the common controls
// library has registered it.
void RegisterCommonControlsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof controls;
        controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS;
        ::InitCommonControlsEx(&controls);
    });
}

// The messages whose answer is the dialog procedure's return value itself; every other answer
// goes through DWLP_MSGRESULT, the return value then only saying "handled".
bool AnswersThroughReturnValue(UINT message) {
    switch (message) {
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_CHARTOITEM:
        case WM_VKEYTOITEM:
        case WM_COMPAREITEM:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return true;
        default:
            return false;
    }
}

DialogClient* ClientOf(HWND dialog) {
    return reinterpret_cast<DialogClient*>(::GetWindowLongPtrA(dialog, DWLP_USER));
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The client comes with WM_INITDIALOG; the few messages before it (WM_SETFONT...) get the
    // dialog manager's default.
    if (message == WM_INITDIALOG) ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    DialogClient* client = ClientOf(dialog);
    if (client == nullptr) return message == WM_INITDIALOG ? TRUE : FALSE;
    LResult result = 0;
    if (!client->HandleDialogMessage(dialog, message, wParam, lParam, &result)) {
        // Unhandled WM_INITDIALOG: the default is TRUE, the focus to the first tab stop.
        return message == WM_INITDIALOG ? TRUE : FALSE;
    }
    if (AnswersThroughReturnValue(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrA(dialog, DWLP_MSGRESULT, result);
    return TRUE;
}

// A paint session's PAINTSTRUCT lives from BeginPaint to EndPaint; the framework sees only the
// device context (which it may pass on, as with WM_ICONERASEBKGND). Sessions belong to the
// user-interface thread and nest at most as deep as painting recurses.
thread_local std::vector<PAINTSTRUCT> paintSessions;

class Win32WindowSystem final : public WindowSystem {
public:
    std::intptr_t RunModalDialog(int templateId, Window owner, DialogClient* client) override {
        RegisterCommonControlsOnce();
        return ::DialogBoxParamA(ProgramModule(), MAKEINTRESOURCEA(templateId), ToHwnd(owner),
                                 DialogProcedure, reinterpret_cast<LPARAM>(client));
    }

    Window CreateModelessDialog(int templateId, Window owner, DialogClient* client) override {
        RegisterCommonControlsOnce();
        return ::CreateDialogParamA(ProgramModule(), MAKEINTRESOURCEA(templateId), ToHwnd(owner),
                                    DialogProcedure, reinterpret_cast<LPARAM>(client));
    }

    void EndDialog(Window dialog, std::intptr_t result) override {
        ::EndDialog(ToHwnd(dialog), result);
    }

    void DestroyWindow(Window window) override { ::DestroyWindow(ToHwnd(window)); }

    Window GetDialogItem(Window dialog, int id) override {
        return ::GetDlgItem(ToHwnd(dialog), id);
    }

    LResult SendMessage(Window window, std::uint32_t message, WParam wParam,
                        LParam lParam) override {
        return ::SendMessageA(ToHwnd(window), message, wParam, lParam);
    }

    void SetWindowText(Window window, std::string_view text) override {
        ::SetWindowTextA(ToHwnd(window), std::string(text).c_str());
    }

    int GetWindowText(Window window, char* buffer, int capacity) override {
        if (buffer == nullptr || capacity <= 0) return 0;
        buffer[0] = '\0';
        int copied = ::GetWindowTextA(ToHwnd(window), buffer, capacity);
        if (copied < 0) copied = 0;
        if (copied > capacity - 1) copied = capacity - 1;
        buffer[copied] = '\0';  // terminated whatever the window did
        return copied;
    }

    void EnableWindow(Window window, bool enable) override {
        ::EnableWindow(ToHwnd(window), enable ? TRUE : FALSE);
    }

    bool IsWindowEnabled(Window window) override {
        return ::IsWindowEnabled(ToHwnd(window)) != FALSE;
    }

    bool IsIconic(Window window) override { return ::IsIconic(ToHwnd(window)) != FALSE; }

    Rect GetWindowRect(Window window) override {
        RECT rect{};
        ::GetWindowRect(ToHwnd(window), &rect);
        return FromRect(rect);
    }

    Rect GetClientRect(Window window) override {
        RECT rect{};
        ::GetClientRect(ToHwnd(window), &rect);
        return FromRect(rect);
    }

    void MoveWindow(Window window, const Rect& rect, bool repaint) override {
        ::MoveWindow(ToHwnd(window), rect.left, rect.top, rect.Width(), rect.Height(),
                     repaint ? TRUE : FALSE);
    }

    Rect GetWorkArea() override {
        RECT area{};
        if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0))
            area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        return FromRect(area);
    }

    int GetSystemMetric(int metric) override { return ::GetSystemMetrics(metric); }

    bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) override {
        return ::SetTimer(ToHwnd(window), id, periodMs, nullptr) != 0;
    }

    bool KillTimer(Window window, std::uintptr_t id) override {
        return ::KillTimer(ToHwnd(window), id) != FALSE;
    }

    PaintContext BeginPaint(Window window) override {
        PAINTSTRUCT session{};
        HDC dc = ::BeginPaint(ToHwnd(window), &session);
        if (dc == nullptr) return nullptr;
        paintSessions.push_back(session);
        return dc;
    }

    void EndPaint(Window window, PaintContext context) override {
        for (auto it = paintSessions.rbegin(); it != paintSessions.rend(); ++it) {
            if (it->hdc != static_cast<HDC>(context)) continue;
            ::EndPaint(ToHwnd(window), &*it);
            paintSessions.erase(std::next(it).base());
            return;
        }
    }

    void DrawIcon(PaintContext context, int x, int y, Icon icon) override {
        ::DrawIcon(static_cast<HDC>(context), x, y, static_cast<HICON>(icon));
    }

    // Shared, as the system's LoadIcon gives it: loaded once, never destroyed by the program.
    Icon LoadIcon(int resourceId) override {
        return ::LoadImageA(ProgramModule(), MAKEINTRESOURCEA(resourceId), IMAGE_ICON,
                            ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                            LR_DEFAULTCOLOR | LR_SHARED);
    }

    bool OpenClipboard(Window owner) override {
        return ::OpenClipboard(ToHwnd(owner)) != FALSE;
    }

    bool IsClipboardFormatAvailable(std::uint32_t format) override {
        return ::IsClipboardFormatAvailable(format) != FALSE;
    }

    void* GetClipboardData(std::uint32_t format) override { return ::GetClipboardData(format); }

    bool CloseClipboard() override { return ::CloseClipboard() != FALSE; }
};

}  // namespace

WindowSystem& PlatformWindowSystem() {
    static Win32WindowSystem system;
    return system;
}

std::string ExecutablePath() {
    // Paths may be longer than MAX_PATH; a buffer that was filled to the brim was too small.
    std::vector<char> path(MAX_PATH);
    constexpr std::size_t kLongestPath = 32768;
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        if (length < path.size() || path.size() >= kLongestPath)
            return std::string(path.data(), length);
        path.resize(path.size() * 2);
    }
}

}  // namespace ui
