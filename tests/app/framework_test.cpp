// The dialog framework on the headless window system, with a small template of its own: message
// maps, the binding of controls, OK and Cancel, centring, timers and modal runs.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/framework/dialog.h"
#include "platform/message_box.h"
#include "tests/support/capture.h"
#include "ui/headless/headless_ui.h"

namespace {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;
using ui::HeadlessWindowSystem;

constexpr int kTemplate = 7;
constexpr int kGo = 100;
constexpr int kName = 101;

std::vector<DialogTemplate> Templates() {
    DialogTemplate dialog{kTemplate, 0, 0, 200, 100, "Probe", 8, "MS Sans Serif", {}};
    dialog.controls.push_back(ControlTemplate{ControlKind::kButton, kGo, "Go", 0, 10, 10, 40, 14, true});
    dialog.controls.push_back(ControlTemplate{ControlKind::kEdit, kName, "", 0, 10, 30, 60, 14, true});
    return {dialog};
}

class BaseDlg : public afx::CDialog {
public:
    BaseDlg() : afx::CDialog(kTemplate) {}
    std::vector<std::string> log;
    void OnTimer(std::uintptr_t id) { log.push_back("timer " + std::to_string(id)); }
    void OnBnClickedGo() { log.push_back("base go"); }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseDlg, afx::CDialog)
    ON_BN_CLICKED(kGo, &BaseDlg::OnBnClickedGo)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class ProbeDlg : public BaseDlg {
public:
    afx::CButton go;
    afx::CEdit name;
    bool moveInInit = false;
    bool boxInGo = false;
    void OnGo() {
        log.push_back("derived go");
        if (boxInGo) platform::ShowMessageBoxA(nullptr, "Go on?", "Probe", platform::kMbOk);
    }
    void OnNameChange() {
        char text[8];
        name.GetWindowText(text, sizeof text);
        log.push_back(std::string("name ") + text);
    }
    void OnSysCommand(unsigned id, afx::LParam lParam) {
        log.push_back("syscommand");
        afx::CDialog::OnSysCommand(id, lParam);  // default processing
    }

protected:
    void DoDataExchange(afx::CDataExchange* pDX) override {
        afx::DDX_Control(pDX, kGo, go);
        afx::DDX_Control(pDX, kName, name);
    }
    bool OnInitDialog() override {
        afx::CDialog::OnInitDialog();
        if (moveInInit) MoveWindow(10, 20, 300, 200);
        return true;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDlg, BaseDlg)
    ON_BN_CLICKED(kGo, &ProbeDlg::OnGo)
    ON_EN_CHANGE(kName, &ProbeDlg::OnNameChange)
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class Framework : public ::testing::Test {
protected:
    void SetUp() override { ui::InstallWindowSystem(&ui); }
    void TearDown() override { ui::InstallWindowSystem(nullptr); }
    // Runs timers until condition holds, however long a loaded machine takes to fire them.
    template <class Condition>
    bool PumpPatiently(Condition condition) {
        return testsupport::WaitPatiently([&] { return ui.PumpUntil(condition, 50); });
    }

    testsupport::FastClock clock{50.0};
    HeadlessWindowSystem ui{Templates()};
};

TEST_F(Framework, TheDerivedClassesEntryWinsAndTheBaseTableServesTheRest) {
    ProbeDlg dlg;
    ASSERT_TRUE(dlg.Create(kTemplate));
    ASSERT_TRUE(ui.Press(kGo));
    ui.Type(kName, "abcdefghij");  // read back through an 8-byte buffer
    dlg.SetTimer(5, 10);
    ASSERT_TRUE(PumpPatiently([&] { return dlg.log.size() >= 3; }));
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"derived go", "name abcdefg", "timer 5"}));
}

TEST_F(Framework, AHandlerThatAsksForDefaultProcessingLeavesTheMessageUnhandled) {
    ProbeDlg dlg;
    ASSERT_TRUE(dlg.Create(kTemplate));
    afx::LResult result = 0;
    EXPECT_FALSE(dlg.OnWndMsg(ui::kWmSysCommand, 0xF060, 0, &result));
    EXPECT_EQ(dlg.log, std::vector<std::string>{"syscommand"});
    EXPECT_FALSE(dlg.OnWndMsg(ui::kWmPaint, 0, 0, &result));  // no entry at all
}

TEST_F(Framework, ControlsAreBoundWhileTheWindowLivesAndReleasedWithIt) {
    ProbeDlg dlg;
    ASSERT_TRUE(dlg.Create(kTemplate));
    ASSERT_NE(dlg.go.m_hWnd, nullptr);
    dlg.go.EnableWindow(false);
    EXPECT_FALSE(ui.IsEnabled(kGo));
    EXPECT_FALSE(ui.Press(kGo));  // a disabled button ignores presses
    EXPECT_TRUE(dlg.log.empty());
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.go.m_hWnd, nullptr);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(ui.ActiveDialog(), nullptr);
}

TEST_F(Framework, OkAndCancelEndTheDialogWithTheirIds) {
    for (int id : {ui::kIdOk, ui::kIdCancel}) {
        ProbeDlg dlg;
        ASSERT_TRUE(dlg.Create(kTemplate));
        ui.Post(ui::kWmCommand, static_cast<afx::WParam>(id));
        ASSERT_TRUE(ui.EndedWith().has_value());
        EXPECT_EQ(*ui.EndedWith(), id);
    }
}

TEST_F(Framework, ADialogLeftAtItsPlaceIsCentredOneMovedByItsInitStays) {
    ProbeDlg centred;
    ASSERT_TRUE(centred.Create(kTemplate));
    afx::CRect rect;
    centred.GetWindowRect(&rect);
    EXPECT_EQ(rect.left, (1024 - rect.Width()) / 2);
    EXPECT_EQ(rect.top, (768 - rect.Height()) / 2);
    centred.DestroyWindow();

    ProbeDlg moved;
    moved.moveInInit = true;
    ASSERT_TRUE(moved.Create(kTemplate));
    moved.GetWindowRect(&rect);
    EXPECT_EQ(rect, (afx::CRect{10, 20, 310, 220}));
}

TEST_F(Framework, AModalRunEndsWhenItsOperatorClosesItOrWhenNothingCanHappenAnyMore) {
    ProbeDlg dlg;
    ui.SetOperator([&] {
        ui.Press(kGo);
        ui.Post(ui::kWmCommand, ui::kIdOk);
    });
    EXPECT_EQ(dlg.DoModal(), ui::kIdOk);
    EXPECT_EQ(dlg.log, std::vector<std::string>{"derived go"});
    EXPECT_EQ(dlg.go.m_hWnd, nullptr);
    // No operator and no timer: nobody can end it but a close box.
    ProbeDlg idle;
    EXPECT_EQ(idle.DoModal(), ui::kIdCancel);
    // A template that does not exist.
    afx::CDialog missing(99);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(Framework, TimersRepeatUntilKilled) {
    ProbeDlg dlg;
    ASSERT_TRUE(dlg.Create(kTemplate));
    dlg.SetTimer(9, 100);
    ASSERT_TRUE(PumpPatiently([&] { return dlg.log.size() >= 3; }));
    EXPECT_TRUE(dlg.KillTimer(9));
    const std::size_t fired = dlg.log.size();
    ui.PumpFor(500);
    EXPECT_EQ(dlg.log.size(), fired);
    EXPECT_FALSE(dlg.KillTimer(9));
}

// A handler shows a box without owner. While it is up the dialog is its owner and takes no
// presses or typing; a press message that reaches the dialog anyway (a box's message loop passes
// messages on) is dropped, while what the handler itself causes (a text it sets) comes through. A
// box of another thread has no window of its own thread to take as owner and holds nothing.
TEST_F(Framework, ABoxShownInAHandlerHoldsItsDialogStill) {
    ProbeDlg dlg;
    dlg.boxInGo = true;
    ASSERT_TRUE(dlg.Create(kTemplate));
    const std::thread::id uiThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<ui::Window> owners;
    int goBoxes = 0;
    bool pressTaken = true, typingTaken = true, enabledAfterInnerBox = true;
    platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            owners.push_back(box.owner);
        }
        if (std::this_thread::get_id() != uiThread || box.text != u"Go on?" || ++goBoxes > 1)
            return platform::kIdOk;
        pressTaken = ui.Press(kGo);
        typingTaken = ui.Type(kName, "typed");
        ui.Post(ui::kWmCommand, static_cast<afx::WParam>(kGo));
        dlg.name.SetWindowText("set");
        // A box over the box leaves the dialog held when it goes.
        platform::ShowMessageBoxA(nullptr, "Inner", "Probe", platform::kMbOk);
        enabledAfterInnerBox = ui.IsWindowEnabled(ui.ActiveDialog());
        std::thread far([] { platform::ShowMessageBoxA(nullptr, "Far", "Probe", platform::kMbOk); });
        far.join();
        return platform::kIdOk;
    });
    ASSERT_TRUE(ui.Press(kGo));
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
    const ui::Window window = ui.ActiveDialog();
    EXPECT_EQ(owners, (std::vector<ui::Window>{window, window, nullptr}));
    EXPECT_FALSE(pressTaken);
    EXPECT_FALSE(typingTaken);
    EXPECT_FALSE(enabledAfterInnerBox);
    EXPECT_EQ(dlg.log, (std::vector<std::string>{"derived go", "name set"}));
    // The box gone, the dialog takes input again.
    EXPECT_TRUE(ui.IsWindowEnabled(window));
    EXPECT_TRUE(ui.Type(kName, "typed"));
}

// The dialog manager's answers that the headless and desktop systems share (the dialog model), as
// a program sees them without a framework in between: a caption it sets reads back, a control
// that is no progress bar keeps no position, and the close box is IDCANCEL, answered with 0.
class RecordingClient final : public ui::DialogClient {
public:
    std::vector<ui::WParam> commands;
    bool HandleDialogMessage(ui::Window /*dialog*/, std::uint32_t message, ui::WParam wParam,
                             ui::LParam /*lParam*/, ui::LResult* /*result*/) override {
        if (message == ui::kWmCommand) commands.push_back(wParam);
        return false;
    }
};

TEST(DialogModelTest, CaptionProgressAndCloseAsTheDialogManagerAnswers) {
    HeadlessWindowSystem system(Templates());
    RecordingClient client;
    const ui::Window dialog = system.CreateModelessDialog(kTemplate, nullptr, &client);
    ASSERT_NE(dialog, nullptr);
    char text[16] = {};
    system.SetWindowText(dialog, "Renamed");
    EXPECT_EQ(system.GetWindowText(dialog, text, sizeof text), 7);
    EXPECT_STREQ(text, "Renamed");

    const ui::Window go = system.GetDialogItem(dialog, kGo);
    EXPECT_EQ(system.SendMessage(go, ui::kPbmSetPos, 40, 0), 0);
    EXPECT_EQ(system.SendMessage(go, ui::kPbmGetPos, 0, 0), 0);

    EXPECT_EQ(system.SendMessage(dialog, ui::kWmClose, 0, 0), 0);
    EXPECT_EQ(client.commands,
              (std::vector<ui::WParam>{ui::CommandWParam(ui::kIdCancel, ui::kBnClicked)}));
    system.DestroyWindow(dialog);
    EXPECT_EQ(system.ActiveDialog(), nullptr);
}

}  // namespace
