// CBrindleApp: the calibration program. It builds the settings path beside the executable (the
// program keeps no settings; the path is built and kept, never opened), runs the main dialog
// modally, and ends when the dialog ends.
#pragma once

#include "app/framework/win_app.h"

namespace brindle {

class CBrindleApp : public afx::CWinApp {
public:
    static constexpr int kPathCapacity = 260;

    CBrindleApp();
    ~CBrindleApp() override;

    bool InitInstance() override;

    const char* ExeFolder() const { return m_szExeFolder; }
    const char* IniPath() const { return m_szIniPath; }

private:
    char m_szExeFolder[kPathCapacity];
    char m_szIniPath[kPathCapacity];
};

// Copies path (at most capacity - 1 characters) into folder and cuts it at its last folder
// separator; a path without one stays whole.
void CopyExecutableFolder(const char* path, char* folder, int capacity);

// Formats "folder\\name" into path, truncated to capacity - 1 characters; false when it did not
// fit. The program only keeps these paths, so a cut one does no harm.
bool FormatPathInFolder(char* path, int capacity, const char* folder, const char* name);

}  // namespace brindle
