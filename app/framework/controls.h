// The control classes the dialogs bind to their template's controls (DDX_Control). They add to
// CWnd only what their kind of control does.
#pragma once

#include "app/framework/window.h"

namespace afx {

class CButton : public CWnd {};
class CEdit : public CWnd {};
class CStatic : public CWnd {};

class CProgressCtrl : public CWnd {
public:
    // Moves the bar (range 0-100 unless set otherwise); returns the previous position.
    int SetPos(int position) {
        return static_cast<int>(SendMessage(ui::kPbmSetPos,
                                            static_cast<WParam>(position), 0));
    }
    int GetPos() { return static_cast<int>(SendMessage(ui::kPbmGetPos, 0, 0)); }
};

}  // namespace afx
