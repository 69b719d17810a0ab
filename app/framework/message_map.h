// Message maps: static tables from window messages and control notifications to member handlers,
// one per class, each pointing to its base class's table. A window looks a message up in its own
// class's table first, then in the bases', and the first entry that matches runs.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, afx::CDialog)
//       ON_WM_TIMER()
//       ON_BN_CLICKED(IDC_GO, &CMyDlg::OnBnClickedGo)
//   END_MESSAGE_MAP()
//
// An entry's dispatcher is an ordinary function generated from the handler's type; no window
// procedure is ever patched or wrapped.
#pragma once

#include <cstdint>

#include "ui/ui.h"

namespace afx {

class CWnd;

using WParam = ui::WParam;
using LParam = ui::LParam;
using LResult = ui::LResult;

struct MessageMapEntry {
    std::uint32_t message = 0;  // 0 ends a table
    std::uint16_t code = 0;     // WM_COMMAND: the notification code
    int id = 0;                 // WM_COMMAND: the control id
    // Runs the handler. A handler that calls Default() leaves the message to the default
    // processing after all.
    bool (*dispatch)(CWnd& target, WParam wParam, LParam lParam, LResult* result) = nullptr;
};

struct MessageMap {
    const MessageMap* base = nullptr;
    const MessageMapEntry* entries = nullptr;
};

namespace dispatch {

template <class T, void (T::*Handler)()>
bool Command(CWnd& target, WParam, LParam, LResult* result) {
    (static_cast<T&>(target).*Handler)();
    *result = 0;
    return true;
}

template <class T>
bool Timer(CWnd& target, WParam wParam, LParam, LResult* result) {
    static_cast<T&>(target).OnTimer(wParam);
    *result = 0;
    return true;
}

template <class T>
bool SysCommand(CWnd& target, WParam wParam, LParam lParam, LResult* result) {
    static_cast<T&>(target).OnSysCommand(static_cast<unsigned>(wParam), lParam);
    *result = 0;
    return true;
}

template <class T>
bool Paint(CWnd& target, WParam, LParam, LResult* result) {
    static_cast<T&>(target).OnPaint();
    *result = 0;
    return true;
}

template <class T>
bool QueryDragIcon(CWnd& target, WParam, LParam, LResult* result) {
    *result = reinterpret_cast<LResult>(static_cast<T&>(target).OnQueryDragIcon());
    return true;
}

template <class T>
bool DeviceChange(CWnd& target, WParam wParam, LParam lParam, LResult* result) {
    *result = static_cast<T&>(target).OnDeviceChange(static_cast<unsigned>(wParam),
                                                     static_cast<std::uintptr_t>(lParam))
                  ? 1
                  : 0;
    return true;
}

}  // namespace dispatch
}  // namespace afx

#define DECLARE_MESSAGE_MAP()                                   \
protected:                                                      \
    static const ::afx::MessageMap* GetThisMessageMap();        \
    const ::afx::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
    const ::afx::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::afx::MessageMap* theClass::GetThisMessageMap() {                             \
        using ThisClass = theClass;                                                      \
        using TheBaseClass = baseClass;                                                  \
        static const ::afx::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                            \
    ::afx::MessageMapEntry{}                                                         \
    }                                                                                \
    ;                                                                                \
    static const ::afx::MessageMap map{TheBaseClass::GetThisMessageMap(), entries};  \
    return &map;                                                                     \
    }

#define ON_COMMAND_CODE(code, id, memberFxn)                                            \
    ::afx::MessageMapEntry{::ui::kWmCommand, code, id,                         \
                           &::afx::dispatch::Command<ThisClass, memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND_CODE(::ui::kBnClicked, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_COMMAND_CODE(::ui::kEnChange, id, memberFxn)
#define ON_WM_TIMER() \
    ::afx::MessageMapEntry{::ui::kWmTimer, 0, 0, &::afx::dispatch::Timer<ThisClass>},
#define ON_WM_SYSCOMMAND()                                         \
    ::afx::MessageMapEntry{::ui::kWmSysCommand, 0, 0,    \
                           &::afx::dispatch::SysCommand<ThisClass>},
#define ON_WM_PAINT() \
    ::afx::MessageMapEntry{::ui::kWmPaint, 0, 0, &::afx::dispatch::Paint<ThisClass>},
#define ON_WM_QUERYDRAGICON()                                         \
    ::afx::MessageMapEntry{::ui::kWmQueryDragIcon, 0, 0,    \
                           &::afx::dispatch::QueryDragIcon<ThisClass>},
#define ON_WM_DEVICECHANGE()                                          \
    ::afx::MessageMapEntry{::ui::kWmDeviceChange, 0, 0,     \
                           &::afx::dispatch::DeviceChange<ThisClass>},
