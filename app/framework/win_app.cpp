#include "app/framework/win_app.h"

#include "ui/ui.h"

namespace afx {
namespace {

CWinApp* theProgram = nullptr;

}  // namespace

CWinApp::CWinApp() { theProgram = this; }

CWinApp::~CWinApp() {
    if (theProgram == this) theProgram = nullptr;
}

bool CWinApp::InitInstance() { return true; }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetModulePaths(const std::string& executablePath) {
    // Only the file name's own extension is replaced; a dot in a folder name does not count.
    const std::size_t name = executablePath.find_last_of("\\/");
    const std::size_t dot = executablePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (name == std::string::npos || dot > name);
    m_helpFilePath = (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".HLP";
    m_pszHelpFilePath = m_helpFilePath.c_str();
}

CWinApp* AfxGetApp() { return theProgram; }

int AfxWinMain() {
    CWinApp* program = AfxGetApp();
    if (program == nullptr) return -1;
    program->SetModulePaths(ui::ExecutablePath());
    // No program of ours asks for a loop of its own (InitInstance's true): the dialogs run theirs.
    program->InitInstance();
    return program->ExitInstance();
}

}  // namespace afx
