// CWnd: a program object bound to one window of the window system, with the calls the dialog code
// makes on windows (texts, enabling, timers, placement, icons, the clipboard) and the lookup of
// messages in the message maps of the object's class.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/framework/message_map.h"
#include "ui/ui.h"

namespace afx {

using HWND = ui::Window;
using HICON = ui::Icon;
using CRect = ui::Rect;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    // Binds and unbinds the object (the dialog does it for its controls).
    void Attach(HWND window) { m_hWnd = window; }
    HWND Detach();

    HWND GetDlgItem(int id) const;
    void SetWindowText(std::string_view text);
    // At most capacity - 1 characters, always terminated; returns the characters copied.
    int GetWindowText(char* buffer, int capacity) const;
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;
    bool IsIconic() const;
    LResult SendMessage(std::uint32_t message, WParam wParam = 0, LParam lParam = 0);
    void GetWindowRect(CRect* rect) const;
    void GetClientRect(CRect* rect) const;
    void MoveWindow(int x, int y, int width, int height, bool repaint = true);
    // Centres the window on the work area.
    void CenterWindow();
    HICON SetIcon(HICON icon, bool big);
    bool SetTimer(std::uintptr_t id, std::uint32_t periodMs);
    bool KillTimer(std::uintptr_t id);
    // A modal box owned by this window; returns the button pressed.
    int MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);

    // Looks the message up in the class's message maps and runs the handler found. False when no
    // entry matched or the handler asked for the default processing.
    bool OnWndMsg(std::uint32_t message, WParam wParam, LParam lParam, LResult* result);

    // The framework's own handlers, for classes to fall back on.
    void OnSysCommand(unsigned id, LParam lParam);
    void OnPaint();

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
    // Called from a handler: the message goes on to the default processing.
    void Default() { m_bDefault = true; }

public:
    HWND m_hWnd = nullptr;

private:
    bool m_bDefault = false;
};

// The paint session of a window, as a handler of WM_PAINT opens it.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    ui::PaintContext GetSafeHdc() const { return m_hDC; }
    void DrawIcon(int x, int y, HICON icon);

private:
    CWnd* m_pWnd;
    ui::PaintContext m_hDC;
};

int GetSystemMetrics(int metric);

}  // namespace afx
