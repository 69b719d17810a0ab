// Real dialogs from template 102 through the window-system front door, on the Win32 backend: the
// client reaches its dialog through DWLP_USER, answers go back the way the dialog manager reads
// them, controls take and give texts, enabling, positions, notifications and timers, and the
// clipboard hands out a global-memory block. Needs a display (a virtual one in the test run).
#include <windows.h>
#include <commctrl.h>

// windows.h renames these by macro; the window system's methods keep their own names.
#undef SendMessage
#undef SetWindowText
#undef GetWindowText
#undef LoadIcon

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/global_memory.h"
#include "platform/sync.h"
#include "ui/ui.h"


namespace {

constexpr int kMainDialog = 102;
constexpr int kMissingTemplate = 999;
constexpr int kApplicationIcon = 140;
// Real time under wine: generous bounds, never reached when things work.
constexpr std::uint32_t kMessageBoundMs = 20000;
constexpr std::uint32_t kModalBoundMs = 60000;
constexpr UINT kAnsweredThroughMessageResult = WM_APP + 1;
constexpr LRESULT kMessageResultAnswer = 0x5A17;

ui::WindowSystem& Windows() { return ui::CurrentWindowSystem(); }

struct Command {
    int id;
    int code;
    bool operator==(const Command& other) const { return id == other.id && code == other.code; }
};

// A small dialog client: records what reaches it and answers a few messages.
class RecordingClient final : public ui::DialogClient {
public:
    int initDialogs = 0;
    LONG_PTR userSlotAtInit = 0;
    LPARAM initParameter = 0;
    std::vector<Command> commands;
    std::vector<WPARAM> timers;
    ui::Icon dragIcon = nullptr;
    // Called at WM_TIMER (the modal run's "operator").
    std::function<void(ui::Window, WPARAM)> onTimer;
    std::function<void(ui::Window)> onInit;

    bool HandleDialogMessage(ui::Window dialog, std::uint32_t message, ui::WParam wParam,
                             ui::LParam lParam, ui::LResult* result) override {
        switch (message) {
            case WM_INITDIALOG:
                ++initDialogs;
                userSlotAtInit = ::GetWindowLongPtrA(static_cast<HWND>(dialog), DWLP_USER);
                initParameter = lParam;
                if (onInit) onInit(dialog);
                *result = TRUE;
                return true;
            case WM_COMMAND:
                commands.push_back({LOWORD(wParam), HIWORD(wParam)});
                if (LOWORD(wParam) == IDCANCEL) Windows().EndDialog(dialog, IDCANCEL);
                *result = 0;
                return true;
            case WM_TIMER:
                timers.push_back(wParam);
                if (onTimer) onTimer(dialog, wParam);
                *result = 0;
                return true;
            case WM_QUERYDRAGICON:
                *result = reinterpret_cast<ui::LResult>(dragIcon);
                return true;
            case kAnsweredThroughMessageResult:
                *result = kMessageResultAnswer;
                return true;
            default:
                return false;
        }
    }

    bool Received(int id, int code) const {
        return std::find(commands.begin(), commands.end(), Command{id, code}) != commands.end();
    }
};

// Runs the thread's messages until the condition holds or the bound has passed.
template <class Condition>
bool PumpUntil(Condition condition, std::uint32_t boundMs) {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        if (condition()) return true;
        if (platform::GetTickCount() - start >= boundMs) return false;
        platform::Sleep(1);
    }
}

std::string TextOf(ui::Window window) {
    char text[256];
    Windows().GetWindowText(window, text, sizeof text);
    return text;
}

// The dialog as a modeless window, for the tests that act on it from outside.
class MainDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_ = Windows().CreateModelessDialog(kMainDialog, nullptr, &client_);
        ASSERT_NE(dialog_, nullptr) << "no dialog: wine needs an X display (DISPLAY)";
    }
    void TearDown() override {
        if (dialog_ != nullptr) Windows().DestroyWindow(dialog_);
    }
    ui::Window Item(int id) { return Windows().GetDialogItem(dialog_, id); }

    RecordingClient client_;
    ui::Window dialog_ = nullptr;
};

TEST_F(MainDialogTest, InitDialogReachesTheClientWithItInTheUserSlot) {
    EXPECT_EQ(client_.initDialogs, 1);
    EXPECT_EQ(client_.userSlotAtInit, reinterpret_cast<LONG_PTR>(&client_));
    EXPECT_EQ(client_.initParameter, reinterpret_cast<LPARAM>(&client_));
}

TEST_F(MainDialogTest, AnswersReachTheSenderBothWays) {
    client_.dragIcon = Windows().LoadIcon(kApplicationIcon);
    ASSERT_NE(client_.dragIcon, nullptr);
    // WM_QUERYDRAGICON is answered by the dialog procedure's return value itself...
    EXPECT_EQ(Windows().SendMessage(dialog_, WM_QUERYDRAGICON, 0, 0),
              reinterpret_cast<ui::LResult>(client_.dragIcon));
    // ... others through DWLP_MSGRESULT.
    EXPECT_EQ(Windows().SendMessage(dialog_, kAnsweredThroughMessageResult, 0, 0),
              kMessageResultAnswer);
    // What the client leaves alone gets the dialog manager's default: the caption comes back.
    EXPECT_EQ(TextOf(dialog_), "Trevalon-200 Calibration Utiilty");
}

TEST_F(MainDialogTest, EveryControlOfTheTemplateIsAVisibleEnabledChild) {
    int children = 0;
    for (HWND child = ::GetWindow(static_cast<HWND>(dialog_), GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        ++children;
        EXPECT_TRUE(::IsWindowVisible(child)) << children;
        EXPECT_TRUE(Windows().IsWindowEnabled(child)) << children;
    }
    EXPECT_EQ(children, 60);
    EXPECT_EQ(TextOf(Item(1050)), "Measure Offset");
    EXPECT_EQ(TextOf(Item(1046)), "DAQ Serial Number: ");
    char progressClass[64] = {};
    ::GetClassNameA(static_cast<HWND>(Item(1035)), progressClass, sizeof progressClass);
    EXPECT_STREQ(progressClass, PROGRESS_CLASSA);
}

TEST_F(MainDialogTest, PictureShowsTheBitmap) {
    // The picture is the template's 20th control, in z-order as in the template.
    HWND picture = ::GetWindow(static_cast<HWND>(dialog_), GW_CHILD);
    for (int i = 0; i < 19 && picture != nullptr; ++i) picture = ::GetWindow(picture, GW_HWNDNEXT);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(::GetWindowLongA(picture, GWL_STYLE) & SS_TYPEMASK, SS_BITMAP);
    EXPECT_NE(::SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
}

TEST_F(MainDialogTest, TabWalksThroughTheTwentyFourTabStopsInTemplateOrder) {
    const int order[] = {1021, 1022, 1023, 1024, 1025, 1029, 1026, 1030, 1027, 1031, 1028, 1032,
                         1033, 1034, 1000, 1001, 1005, 1006, 1047, 1048, 1049, 1050, 1051, 1052};
    HWND at = static_cast<HWND>(Item(order[0]));
    for (std::size_t i = 1; i <= std::size(order); ++i) {
        at = ::GetNextDlgTabItem(static_cast<HWND>(dialog_), at, FALSE);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(::GetDlgCtrlID(at), order[i % std::size(order)]) << i;
    }
}

TEST_F(MainDialogTest, TextsAreSetAndReadBackBoundedAndTerminated) {
    ui::Window serial = Item(1046);
    ASSERT_NE(serial, nullptr);
    Windows().SetWindowText(serial, "DAQ Serial Number: 200417");
    EXPECT_EQ(TextOf(serial), "DAQ Serial Number: 200417");

    struct Case {
        const char* name;
        int capacity;
        const char* expected;
    };
    const Case cases[] = {
        {"room for all", 64, "DAQ Serial Number: 200417"},
        {"exactly all and the zero", 26, "DAQ Serial Number: 200417"},
        {"one short", 25, "DAQ Serial Number: 20041"},
        {"four characters", 5, "DAQ "},
        {"only the zero", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        const int copied = Windows().GetWindowText(serial, buffer, c.capacity);
        EXPECT_EQ(copied, static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected);
        if (c.capacity < static_cast<int>(sizeof buffer)) {
            EXPECT_EQ(buffer[c.capacity], '#');  // nothing beyond the capacity
        }
    }
    char untouched = '#';
    EXPECT_EQ(Windows().GetWindowText(serial, &untouched, 0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST_F(MainDialogTest, SettingAnEditBoxTextNotifiesTheDialog) {
    Windows().SetWindowText(Item(1021), "500.1");
    EXPECT_TRUE(client_.Received(1021, EN_CHANGE));
    EXPECT_EQ(TextOf(Item(1021)), "500.1");
}

// BM_CLICK is how the framework presses a button; a disabled button is the operator's business
// (the system's own BM_CLICK does not look at the enabled state).
TEST_F(MainDialogTest, ButtonsAreEnabledAndDisabledAndClicksReachTheDialog) {
    ui::Window read = Item(1051);
    Windows().EnableWindow(read, false);
    EXPECT_FALSE(Windows().IsWindowEnabled(read));
    EXPECT_TRUE(Windows().IsWindowEnabled(Item(1050)));
    Windows().EnableWindow(read, true);
    EXPECT_TRUE(Windows().IsWindowEnabled(read));
    Windows().SendMessage(read, BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return client_.Received(1051, BN_CLICKED); }, kMessageBoundMs));
    EXPECT_FALSE(client_.Received(1050, BN_CLICKED));
}

TEST_F(MainDialogTest, ProgressBarKeepsItsPosition) {
    ui::Window bar = Item(1035);
    EXPECT_EQ(Windows().SendMessage(bar, PBM_GETPOS, 0, 0), 0);
    Windows().SendMessage(bar, PBM_SETPOS, 37, 0);
    EXPECT_EQ(Windows().SendMessage(bar, PBM_GETPOS, 0, 0), 37);
    Windows().SendMessage(bar, PBM_SETPOS, 100, 0);
    EXPECT_EQ(Windows().SendMessage(bar, PBM_GETPOS, 0, 0), 100);
}

TEST_F(MainDialogTest, TimerArrivesUntilKilled) {
    constexpr std::uintptr_t kTimer = 201;
    ASSERT_TRUE(Windows().SetTimer(dialog_, kTimer, 10));
    EXPECT_TRUE(PumpUntil([&] { return client_.timers.size() >= 2; }, kMessageBoundMs));
    EXPECT_TRUE(std::all_of(client_.timers.begin(), client_.timers.end(),
                            [](WPARAM id) { return id == kTimer; }));
    EXPECT_TRUE(Windows().KillTimer(dialog_, kTimer));
    EXPECT_FALSE(Windows().KillTimer(dialog_, kTimer));
}

TEST_F(MainDialogTest, MovedWindowHasTheRectangleAsked) {
    const ui::Rect wanted{10, 20, 430, 174};
    Windows().MoveWindow(dialog_, wanted, true);
    EXPECT_EQ(Windows().GetWindowRect(dialog_), wanted);
    const ui::Rect client = Windows().GetClientRect(dialog_);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_GT(client.Width(), 0);
    EXPECT_LT(client.Width(), wanted.Width());
    EXPECT_LT(client.Height(), wanted.Height());  // the caption takes its share
    EXPECT_FALSE(Windows().IsIconic(dialog_));
}

// Puts bytes on the clipboard as CF_TEXT the way another program would, in a block of exactly that
// size.
bool PutClipboardBytes(HWND owner, const void* bytes, std::size_t size) {
    if (!::OpenClipboard(owner)) return false;
    ::EmptyClipboard();
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    bool put = false;
    if (block != nullptr) {
        std::memcpy(::GlobalLock(block), bytes, size);
        ::GlobalUnlock(block);
        put = ::SetClipboardData(CF_TEXT, block) != nullptr;
        if (!put) ::GlobalFree(block);
    }
    ::CloseClipboard();
    return put;
}

// Reads the clipboard's CF_TEXT through the window system, bounded by the block's size.
std::string ClipboardText(ui::Window owner, std::size_t* blockSize) {
    std::string text;
    if (!Windows().OpenClipboard(owner)) return "<not opened>";
    if (Windows().IsClipboardFormatAvailable(ui::kClipboardText)) {
        void* block = Windows().GetClipboardData(ui::kClipboardText);
        *blockSize = platform::GlobalSize(block);
        if (const char* data = static_cast<const char*>(platform::GlobalLock(block))) {
            text.assign(data, strnlen(data, *blockSize));
            platform::GlobalUnlock(block);
        }
    }
    Windows().CloseClipboard();
    return text;
}

TEST_F(MainDialogTest, ClipboardTextComesBackAsAGlobalBlock) {
    const char table[] = "500.12\t499.87\r\n";
    ASSERT_TRUE(PutClipboardBytes(static_cast<HWND>(dialog_), table, sizeof table));
    std::size_t size = 0;
    EXPECT_EQ(ClipboardText(dialog_, &size), "500.12\t499.87\r\n");
    EXPECT_GE(size, sizeof table);

    // Another program's block without a terminating zero: its size is what bounds a copy.
    const char unterminated[10] = {'5', '0', '0', '.', '2', '\t', '4', '9', '9', '.'};
    ASSERT_TRUE(PutClipboardBytes(static_cast<HWND>(dialog_), unterminated, sizeof unterminated));
    // (The system may give text formats a terminating zero in their last byte.)
    const std::string text = ClipboardText(dialog_, &size);
    EXPECT_GE(size, sizeof unterminated);
    EXPECT_LE(text.size(), size);
    EXPECT_EQ(text.substr(0, 9), "500.2\t499");
}

TEST(Win32WindowSystem, IconsComeFromTheProgramsResources) {
    EXPECT_NE(Windows().LoadIcon(kApplicationIcon), nullptr);
    EXPECT_EQ(Windows().LoadIcon(kMissingTemplate), nullptr);
    EXPECT_GT(Windows().GetSystemMetric(ui::kMetricIconWidth), 0);
    const ui::Rect area = Windows().GetWorkArea();
    EXPECT_GT(area.Width(), 0);
    EXPECT_GT(area.Height(), 0);
}

TEST(Win32WindowSystem, ExecutablePathIsThisProgram) {
    const std::string path = ui::ExecutablePath();
    const std::string name = "ui_win32_test.exe";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_EQ(path[path.size() - name.size() - 1], '\\');
}

// The modal run: the client's timer plays the operator and ends the dialog with its own value. A
// watchdog cancels the dialog if the run outlasts its bound, so a broken timer fails the test
// instead of hanging it.
TEST(Win32WindowSystem, ModalDialogRunsUntilEndDialogAndReturnsItsValue) {
    constexpr std::uintptr_t kOperatorTimer = 7;
    constexpr std::intptr_t kEndValue = 42;
    RecordingClient client;
    std::atomic<HWND> running{nullptr};
    client.onInit = [&](ui::Window dialog) {
        running = static_cast<HWND>(dialog);
        Windows().SetTimer(dialog, kOperatorTimer, 20);
    };
    int progressAtEnd = -1;
    client.onTimer = [&](ui::Window dialog, WPARAM id) {
        if (id != kOperatorTimer) return;
        Windows().KillTimer(dialog, id);
        ui::Window bar = Windows().GetDialogItem(dialog, 1035);
        Windows().SendMessage(bar, PBM_SETPOS, 50, 0);
        progressAtEnd = static_cast<int>(Windows().SendMessage(bar, PBM_GETPOS, 0, 0));
        Windows().EndDialog(dialog, kEndValue);
    };
    platform::Event finished;
    std::thread watchdog([&] {
        if (finished.Wait(kModalBoundMs) == platform::kWaitTimeout && running.load() != nullptr)
            ::PostMessageA(running.load(), WM_COMMAND, IDCANCEL, 0);
    });
    const std::intptr_t result = Windows().RunModalDialog(kMainDialog, nullptr, &client);
    finished.Set();
    watchdog.join();
    EXPECT_EQ(result, kEndValue);
    EXPECT_EQ(client.initDialogs, 1);
    EXPECT_EQ(client.userSlotAtInit, reinterpret_cast<LONG_PTR>(&client));
    EXPECT_EQ(progressAtEnd, 50);
}

TEST(Win32WindowSystem, MissingTemplateGivesNoDialog) {
    RecordingClient client;
    EXPECT_EQ(Windows().RunModalDialog(kMissingTemplate, nullptr, &client), -1);
    EXPECT_EQ(Windows().CreateModelessDialog(kMissingTemplate, nullptr, &client), nullptr);
    EXPECT_EQ(client.initDialogs, 0);
}

}  // namespace
