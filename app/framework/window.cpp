/*
 * Passes a window object's calls to the current window system with the handle the object holds,
 * and routes messages to handlers through a chain of message maps. OnWndMsg starts at the map
 * GetMessageMap returns and follows the base links until an entry matches. A handler turns a
 * message down by calling Default(), which sets a flag that OnWndMsg reads after the handler
 * returns. CPaintDC begins painting in its constructor and ends it in its destructor.
 */
#include "app/framework/window.h"

#include "platform/message_box.h"

namespace afx {
namespace {

ui::WindowSystem& System() { return ui::CurrentWindowSystem(); }

bool Matches(const MessageMapEntry& entry, std::uint32_t message, WParam wParam) {
    if (entry.message != message) return false;
    if (message != ui::kWmCommand) return true;
    // The low word is sign-extended, so 0xFFFF matches an entry with id -1; 0x030003E9 splits into
    // id 1001 and code 768.
    const auto id = static_cast<int>(static_cast<std::int16_t>(wParam & 0xFFFF));
    const auto code = static_cast<std::uint16_t>((wParam >> 16) & 0xFFFF);
    return entry.id == id && entry.code == code;
}

}  // namespace

const MessageMap* CWnd::GetThisMessageMap() {
    // The single entry is the terminator, since OnWndMsg stops at message 0; the null base ends
    // the chain.
    static const MessageMapEntry entries[] = {MessageMapEntry{}};
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

bool CWnd::OnWndMsg(std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
            if (!Matches(*entry, message, wParam)) continue;
            // A handler may send this object another message and re-enter here, so the outer flag
            // is saved and put back; otherwise the inner dispatch would overwrite the outer
            // handler's choice.
            const bool outer = m_bDefault;
            m_bDefault = false;
            const bool handled = entry->dispatch(*this, wParam, lParam, result);
            const bool wantsDefault = m_bDefault;
            m_bDefault = outer;
            // The first match is final: base maps are not tried, even when the handler returns
            // false.
            return handled && !wantsDefault;
        }
    }
    return false;
}

void CWnd::OnSysCommand(unsigned /*id*/, LParam /*lParam*/) { Default(); }
void CWnd::OnPaint() { Default(); }

HWND CWnd::Detach() {
    HWND window = m_hWnd;
    m_hWnd = nullptr;
    return window;
}

HWND CWnd::GetDlgItem(int id) const { return System().GetDialogItem(m_hWnd, id); }

void CWnd::SetWindowText(std::string_view text) { System().SetWindowText(m_hWnd, text); }

int CWnd::GetWindowText(char* buffer, int capacity) const {
    return System().GetWindowText(m_hWnd, buffer, capacity);
}

void CWnd::EnableWindow(bool enable) { System().EnableWindow(m_hWnd, enable); }
bool CWnd::IsWindowEnabled() const { return System().IsWindowEnabled(m_hWnd); }
bool CWnd::IsIconic() const { return System().IsIconic(m_hWnd); }

LResult CWnd::SendMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    return System().SendMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::GetWindowRect(CRect* rect) const { *rect = System().GetWindowRect(m_hWnd); }
void CWnd::GetClientRect(CRect* rect) const { *rect = System().GetClientRect(m_hWnd); }

void CWnd::MoveWindow(int x, int y, int width, int height, bool repaint) {
    // The rectangle takes edges, not sizes: x 10 and width 200 give a right edge of 210.
    System().MoveWindow(m_hWnd, CRect{x, y, x + width, y + height}, repaint);
}

void CWnd::CenterWindow() {
    const CRect area = System().GetWorkArea();
    CRect rect;
    GetWindowRect(&rect);
    // A 400-wide window in a 1920-wide area starts 760 from its left edge; one wider than the area
    // starts outside it.
    MoveWindow(area.left + (area.Width() - rect.Width()) / 2,
               area.top + (area.Height() - rect.Height()) / 2, rect.Width(), rect.Height(), true);
}

HICON CWnd::SetIcon(HICON icon, bool big) {
    return reinterpret_cast<HICON>(SendMessage(
        ui::kWmSetIcon, big ? ui::kIconBig : ui::kIconSmall,
        reinterpret_cast<LParam>(icon)));
}

bool CWnd::SetTimer(std::uintptr_t id, std::uint32_t periodMs) {
    return System().SetTimer(m_hWnd, id, periodMs);
}

bool CWnd::KillTimer(std::uintptr_t id) { return System().KillTimer(m_hWnd, id); }

int CWnd::MessageBox(std::string_view text, std::string_view caption, std::uint32_t flags) {
    return platform::ShowMessageBoxA(m_hWnd, text, caption, flags);
}

CPaintDC::CPaintDC(CWnd* window)
    : m_pWnd(window), m_hDC(System().BeginPaint(window->m_hWnd)) {}

// The handle is read from the window again, so the CWnd must outlive this object and stay attached
// to the same window.
CPaintDC::~CPaintDC() { System().EndPaint(m_pWnd->m_hWnd, m_hDC); }

void CPaintDC::DrawIcon(int x, int y, HICON icon) { System().DrawIcon(m_hDC, x, y, icon); }

int GetSystemMetrics(int metric) { return System().GetSystemMetric(metric); }

}  // namespace afx
