// The program as a whole: the application object runs the dialog modally, an operator measures
// and closes it, and the program ends with the dialog.
#include "app/brindle_app.h"
#include "tests/app/dialog_fixture.h"

namespace apptest {
namespace {

using Program = DialogTest;

// InitInstance does not return until the dialog has ended, so what needs the live dialog is read
// in the operator callback and copied into shown and logPath; the checks after InitInstance work
// from those copies.
TEST_F(Program, RunsTheDialogModallyAndEndsWithIt) {
    RegisterDriver(DriverWithMeans({-250, 10, 500}, {75, 10, 500}));
    brindle::CBrindleApp program;
    program.SetModulePaths("C:\\Program Files\\Trevalon\\Brindle.exe");
    std::string shown;
    std::string logPath;
    ui.SetOperator([&] {
        WaitForLibrary();
        auto* dlg = static_cast<brindle::CBrindleDlg*>(program.m_pMainWnd);
        ASSERT_NE(dlg, nullptr);
        logPath = dlg->LogPath();
        Measure();
        shown = Offsets();
        testsupport::FastClock realTime(1.0);  // the dialog's end closes the connection
        ui.Post(ui::kWmClose);
    });
    // By MFC's convention false makes the application quit without entering its own message loop,
    // the modal dialog having done its work already.
    EXPECT_FALSE(program.InitInstance());
    // Truncation toward zero: -249.5 gives -249 where a floor would give -250, and 75.5 gives 75
    // where rounding would give 76.
    EXPECT_EQ(shown, "-249 75");  // means of -249.5 and 75.5
    EXPECT_STREQ(program.IniPath(), "C:\\Program Files\\Trevalon\\Brindle.ini");
    EXPECT_EQ(logPath, "C:\\Program Files\\Trevalon\\BrindleLog.txt");
    EXPECT_EQ(program.m_pMainWnd, nullptr);
    EXPECT_EQ(ui.ActiveDialog(), nullptr);
}

struct FolderCase {
    const char* path;
    const char* folder;
};

class ExecutableFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ExecutableFolder, IsThePathUpToItsLastSeparator) {
    char folder[brindle::CBrindleApp::kPathCapacity];
    brindle::CopyExecutableFolder(GetParam().path, folder, sizeof folder);
    EXPECT_STREQ(folder, GetParam().folder);
}

// A path without a separator comes back whole, a forward slash separates like a backslash, and
// empty stays empty.
INSTANTIATE_TEST_SUITE_P(Paths, ExecutableFolder,
                         ::testing::Values(FolderCase{"C:\\Tools\\Brindle.HLP", "C:\\Tools"},
                                           FolderCase{"Brindle.HLP", "Brindle.HLP"},
                                           FolderCase{"/opt/trevalon/brindle.HLP", "/opt/trevalon"},
                                           FolderCase{"", ""}));

TEST(ModulePaths, LongPathsAreCutToTheirBuffers) {
    // The 300 characters force a cut just as long as kPathCapacity is smaller; a larger capacity
    // needs a longer folder here.
    const std::string folder(300, 'x');
    char path[brindle::CBrindleApp::kPathCapacity];
    brindle::CopyExecutableFolder((folder + "\\Brindle.HLP").c_str(), path, sizeof path);
    EXPECT_EQ(std::string(path), folder.substr(0, sizeof path - 1));
    char ini[brindle::CBrindleApp::kPathCapacity];
    // The whole path would take 300 + 1 + 11 = 312 characters: false reports the cut, yet the
    // buffer is filled and terminated.
    EXPECT_FALSE(brindle::FormatPathInFolder(ini, sizeof ini, folder.c_str(), "Brindle.ini"));
    EXPECT_EQ(std::string(ini).size(), sizeof ini - 1);
    EXPECT_TRUE(brindle::FormatPathInFolder(ini, sizeof ini, "C:\\A", "Brindle.ini"));
    EXPECT_STREQ(ini, "C:\\A\\Brindle.ini");
}

}  // namespace
}  // namespace apptest
