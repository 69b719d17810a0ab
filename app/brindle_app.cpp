#include "app/brindle_app.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/brindle_dlg.h"

namespace brindle {

void CopyExecutableFolder(const char* path, char* folder, int capacity) {
    if (capacity <= 0) return;
    std::strncpy(folder, path != nullptr ? path : "", static_cast<std::size_t>(capacity - 1));
    folder[capacity - 1] = '\0';
    // Windows paths use backslashes; the slash is accepted too, so that the headless program on
    // Linux finds its folder the same way.
    for (char* p = folder + std::strlen(folder); p > folder; --p) {
        if (p[-1] == '\\' || p[-1] == '/') {
            p[-1] = '\0';
            break;
        }
    }
}

bool FormatPathInFolder(char* path, int capacity, const char* folder, const char* name) {
    if (capacity <= 0) return false;
    const std::string full = std::string(folder) + "\\" + name;
    const std::size_t length = std::min(full.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(path, full.data(), length);
    path[length] = '\0';
    return length == full.size();
}

CBrindleApp::CBrindleApp() {
    m_szExeFolder[0] = '\0';
    m_szIniPath[0] = '\0';
}

CBrindleApp::~CBrindleApp() = default;

bool CBrindleApp::InitInstance() {
    CopyExecutableFolder(m_pszHelpFilePath, m_szExeFolder, kPathCapacity);
    FormatPathInFolder(m_szIniPath, kPathCapacity, m_szExeFolder, "Brindle.ini");

    CBrindleDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // The dialog was the program: no message loop follows.
    return false;
}

}  // namespace brindle
