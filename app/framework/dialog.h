// CDialog: a dialog from a template, run modally (DoModal) or created modeless (Create). The
// window system hands the dialog every message of its window; the dialog binds its control
// members when it opens (DoDataExchange), lets its class's message map handle the rest, and
// gives OK and Cancel their standard meaning.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/controls.h"
#include "app/framework/window.h"
#include "ui/ui.h"

namespace afx {

class CDialog;

// The data exchange of one DoDataExchange call: saving (reading the controls) or loading.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;
};

// Binds control to the dialog's control with the id (once; later exchanges leave it bound).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

class CDialog : public CWnd, private ui::DialogClient {
public:
    explicit CDialog(int templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog until it ends; the value given to EndDialog, or -1 when it could not open.
    std::intptr_t DoModal();
    // Opens the dialog modeless; false when it could not open.
    bool Create(int templateId, CWnd* parent = nullptr);
    void EndDialog(std::intptr_t result);
    // Closes a modeless dialog's window (a modal one ends with EndDialog).
    void DestroyWindow();
    bool UpdateData(bool saveAndValidate = true);


protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    DECLARE_MESSAGE_MAP()

private:
    friend void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

    bool HandleDialogMessage(ui::Window dialog, std::uint32_t message, WParam wParam,
                             LParam lParam, LResult* result) override;
    bool HandleInitDialog();
    static bool IsButtonPress(std::uint32_t message, WParam wParam);
    void OnIdOk() { OnOK(); }
    void OnIdCancel() { OnCancel(); }
    void Unbind();

    int m_nIDTemplate;
    CWnd* m_pParentWnd;
    // Controls bound by DDX_Control, released when the window goes.
    std::vector<CWnd*> m_boundControls;
    // Handlers of this dialog under way (more than one: a message the running one let through).
    int m_nHandlersRunning = 0;
};

}  // namespace afx
