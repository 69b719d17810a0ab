#include "app/framework/dialog.h"

#include <algorithm>

namespace afx {
namespace {

ui::WindowSystem& System() { return ui::CurrentWindowSystem(); }

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_BN_CLICKED(ui::kIdOk, &CDialog::OnIdOk)
    ON_BN_CLICKED(ui::kIdCancel, &CDialog::OnIdCancel)
END_MESSAGE_MAP()

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (control.m_hWnd != nullptr) return;
    CDialog* dialog = pDX->m_pDlgWnd;
    control.Attach(dialog->GetDlgItem(id));
    if (control.m_hWnd != nullptr) dialog->m_boundControls.push_back(&control);
}

CDialog::CDialog(int templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

// The derived class's control members are gone by now: the window goes without touching them.
CDialog::~CDialog() {
    m_boundControls.clear();
    if (m_hWnd != nullptr) System().DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

std::intptr_t CDialog::DoModal() {
    const ui::Window owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    const std::intptr_t result = System().RunModalDialog(m_nIDTemplate, owner, this);
    Unbind();
    return result;
}

bool CDialog::Create(int templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    const ui::Window owner = parent != nullptr ? parent->m_hWnd : nullptr;
    return System().CreateModelessDialog(templateId, owner, this) != nullptr;
}

void CDialog::EndDialog(std::intptr_t result) { System().EndDialog(m_hWnd, result); }

void CDialog::DestroyWindow() {
    ui::Window window = m_hWnd;
    Unbind();
    if (window != nullptr) System().DestroyWindow(window);
}

void CDialog::Unbind() {
    for (CWnd* control : m_boundControls) control->Detach();
    m_boundControls.clear();
    m_hWnd = nullptr;
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return true;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(ui::kIdOk);
}

void CDialog::OnCancel() { EndDialog(ui::kIdCancel); }

// A handler that shows a message box or waits inside the device library lets the window system
// deliver messages meanwhile. A button pressed then would run a handler inside the running one,
// on state it is halfway through changing: the press is dropped. What the handler itself causes,
// such as an edit box's change notice for a text it sets, still comes through.
bool CDialog::IsButtonPress(std::uint32_t message, WParam wParam) {
    return message == ui::kWmCommand &&
           static_cast<std::uint16_t>((wParam >> 16) & 0xFFFF) == ui::kBnClicked;
}

bool CDialog::HandleDialogMessage(ui::Window dialog, std::uint32_t message,
                                  WParam wParam, LParam lParam, LResult* result) {
    if (m_nHandlersRunning > 0 && IsButtonPress(message, wParam)) {
        *result = 0;
        return true;
    }
    struct Running {
        int& count;
        explicit Running(int& c) : count(c) { ++count; }
        ~Running() { --count; }
    } running(m_nHandlersRunning);
    if (message == ui::kWmInitDialog) {
        m_hWnd = dialog;
        *result = HandleInitDialog() ? 1 : 0;
        return true;
    }
    if (m_hWnd == nullptr) return false;  // before the dialog opened, or after it went
    return OnWndMsg(message, wParam, lParam, result);
}

// A dialog that OnInitDialog left where the template put it is centred on the work area, as
// dialogs of this framework always are; one that OnInitDialog moved stays where it was put.
bool CDialog::HandleInitDialog() {
    CRect before;
    GetWindowRect(&before);
    const bool focusDefault = OnInitDialog();
    CRect after;
    GetWindowRect(&after);
    if (after.left == before.left && after.top == before.top) CenterWindow();
    return focusDefault;
}

}  // namespace afx
