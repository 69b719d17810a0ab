// CWinApp: the program object. The program defines one, statically; AfxWinMain, called from the
// program's entry point, fills in the module's paths and runs InitInstance. A program made of
// one modal dialog does its whole work there and returns false, so that no message loop follows.
#pragma once

#include <string>

#include "app/framework/window.h"
#include "ui/cursor.h"

namespace afx {

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The program's work; true would ask for a message loop of the program's own.
    virtual bool InitInstance();
    virtual int ExitInstance();
    // Takes the module's paths from the executable (done by AfxWinMain before InitInstance).
    void SetModulePaths(const std::string& executablePath);

    CWnd* m_pMainWnd = nullptr;
    // The executable's path with its extension changed to ".HLP", as the help file would be.
    const char* m_pszHelpFilePath = nullptr;

private:
    std::string m_helpFilePath;
};

// The program's object, or null before it exists.
CWinApp* AfxGetApp();
// Runs the program: paths, InitInstance, ExitInstance. Returns the process exit code.
int AfxWinMain();

// The wait cursor for the object's lifetime.
class CWaitCursor {
private:
    ui::WaitCursor m_cursor;
};

}  // namespace afx
