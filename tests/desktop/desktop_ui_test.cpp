// The desktop window system on a display (a virtual one in the test run): template 102 as GTK
// widgets at the template's places, texts and ids, the focus chain in tab order, enabling, edit
// changes, timers, the clipboard, message boxes answered from the test, the close box and the
// keys of the dialog manager. Each test runs inside a modal run of the dialog, as its operator.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/global_memory.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "platform/window_thread_wait.h"
#include "resources/art_resources.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "tests/desktop/desktop_environment.h"
#include "tests/support/capture.h"
#include "ui/wx/desktop_ui.h"

namespace {

using testsupport::Desktop;

constexpr int kMainDialog = IDD_BRINDLE_DIALOG;
constexpr std::uint32_t kPatienceMs = 60000;
constexpr std::uintptr_t kTimer = 201;  // real time: how long a test waits for anything

struct Command {
    int id;
    int code;
    bool operator==(const Command& other) const { return id == other.id && code == other.code; }
};

// A small dialog client: records what reaches it; IDOK and IDCANCEL end the dialog.
class RecordingClient final : public ui::DialogClient {
public:
    std::vector<Command> commands;
    std::vector<ui::WParam> timers;
    int closes = 0;
    std::function<void(ui::Window)> onInit;
    std::function<void(ui::Window, ui::WParam)> onTimer;

    bool HandleDialogMessage(ui::Window dialog, std::uint32_t message, ui::WParam wParam,
                             ui::LParam, ui::LResult* result) override {
        *result = 0;
        switch (message) {
            case ui::kWmInitDialog:
                if (onInit) onInit(dialog);
                *result = 1;
                return true;
            case ui::kWmCommand: {
                const int id = static_cast<int>(wParam & 0xFFFF);
                commands.push_back({id, static_cast<int>((wParam >> 16) & 0xFFFF)});
                if (id == ui::kIdOk || id == ui::kIdCancel) Desktop().EndDialog(dialog, id);
                return true;
            }
            case ui::kWmTimer:
                timers.push_back(wParam);
                if (onTimer) onTimer(dialog, wParam);
                return true;
            case ui::kWmClose:
                ++closes;
                return false;  // the default: IDCANCEL
            default:
                return false;
        }
    }

    int Count(int id, int code) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), Command{id, code}));
    }
};

std::string TextOf(ui::Window window) {
    char text[256];
    Desktop().GetWindowText(window, text, sizeof text);
    return text;
}

GtkWidget* Widget(ui::Window window) { return static_cast<GtkWidget*>(Desktop().NativeWidget(window)); }

const ui::DialogTemplate& MainTemplate() {
    static const std::vector<ui::DialogTemplate> templates = brindle::DialogTemplates();
    return templates.front();
}

class DesktopDialogTest : public ::testing::Test {
protected:
    // Runs the main dialog modally with drive as its operator; the dialog ends when drive
    // returns, unless drive ended it. Returns the dialog's result.
    std::intptr_t RunWith(const std::function<void(ui::Window)>& drive) {
        Desktop().SetOperator([&] {
            ui::Window dialog = Desktop().ActiveDialog();
            drive(dialog);
            Desktop().EndDialog(dialog, kEndedByTest);
        });
        return Desktop().RunModalDialog(kMainDialog, nullptr, &client);
    }

    bool PumpUntil(const std::function<bool()>& condition) {
        return Desktop().PumpUntil(condition, kPatienceMs);
    }

    static constexpr std::intptr_t kEndedByTest = 77;
    RecordingClient client;
};

// Every control at its template rectangle in pixels (6/4 pixels a unit across, 13/8 down), with
// its text and id; pictures and progress bars show no text.
TEST_F(DesktopDialogTest, BuildsEveryControlOfTheTemplateInPlace) {
    struct Case {
        int id;
        const char* text;
        ui::Rect pixels;
    };
    // Rounded down from x * 1.5 and y * 1.625 of the rectangle's corners.
    const Case cases[] = {
        {IDC_OFFSET_LEFT, "", {160, 39, 246, 61}},           // 107,24 57x14
        {IDC_MEASURE_OFFSET, "Measure Offset", {25, 68, 142, 95}},  // 17,42 78x17
        {IDC_READ_FROM_DAQ, "Read from DAQ", {160, 68, 246, 95}},
        {IDC_SAVE_TO_DAQ, "Save to DAQ", {277, 68, 363, 95}},
        {IDC_PROGRESS, "", {30, 446, 381, 461}},               // 20,275 234x9
        {IDC_SERIAL_NUMBER, "DAQ Serial Number: ", {405, 147, 607, 162}},
        {1043, "Status", {360, 377, 391, 390}},                // 240,232 21x8
    };
    RunWith([&](ui::Window dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            ui::Window control = Desktop().GetDialogItem(dialog, c.id);
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(TextOf(control), c.text);
            GtkAllocation allocation{};
            gtk_widget_get_allocation(Widget(control), &allocation);
            EXPECT_EQ(ui::Rect({allocation.x, allocation.y, allocation.x + allocation.width,
                                allocation.y + allocation.height}),
                      c.pixels);
        }
        EXPECT_EQ(Desktop().GetDialogItem(dialog, 4242), nullptr);
        EXPECT_EQ(TextOf(dialog), "Trevalon-200 Calibration Utiilty");
        // A window of 413 x 303 units until a program shrinks it: 619 x 492 pixels.
        EXPECT_EQ(Desktop().GetClientRect(dialog), ui::Rect({0, 0, 619, 492}));
    });
}

// The kinds as GTK widgets, in template order: what the accessibility bus will list.
TEST_F(DesktopDialogTest, ControlsAreNativeWidgetsOfTheirKind) {
    RunWith([&](ui::Window dialog) {
        std::size_t buttons = 0, entries = 0, labels = 0, bars = 0;
        for (const ui::ControlTemplate& item : MainTemplate().controls) {
            if (item.id <= 0) continue;
            GtkWidget* widget = Widget(Desktop().GetDialogItem(dialog, item.id));
            ASSERT_NE(widget, nullptr) << item.id;
            buttons += GTK_IS_BUTTON(widget) ? 1 : 0;
            entries += GTK_IS_ENTRY(widget) ? 1 : 0;
            labels += GTK_IS_LABEL(widget) ? 1 : 0;
            bars += GTK_IS_PROGRESS_BAR(widget) ? 1 : 0;
        }
        // 12 push buttons, 12 edit boxes, the 11 texts with ids, the progress bar.
        EXPECT_EQ(buttons, 12u);
        EXPECT_EQ(entries, 12u);
        EXPECT_EQ(labels, 11u);
        EXPECT_EQ(bars, 1u);
    });
}

// Tab walks the tab stops in template order, the hidden ones included (GTK's focus chain of the
// dialog's controls), from the first one, which has the focus when the dialog opens.
TEST_F(DesktopDialogTest, TabStopsInTemplateOrderFromTheFirst) {
    std::vector<int> tabStops;
    for (const ui::ControlTemplate& item : MainTemplate().controls)
        if (item.tabStop) tabStops.push_back(item.id);
    ASSERT_EQ(tabStops.size(), 24u);
    RunWith([&](ui::Window dialog) {
        auto idOf = [&](GtkWidget* widget) -> int {
            for (int id : tabStops)
                if (Widget(Desktop().GetDialogItem(dialog, id)) == widget) return id;
            return 0;
        };
        GtkWindow* window = GTK_WINDOW(Widget(dialog));
        EXPECT_TRUE(PumpUntil([&] { return idOf(gtk_window_get_focus(window)) == tabStops.front(); }));
        GtkWidget* first = Widget(Desktop().GetDialogItem(dialog, tabStops.front()));
        GList* chain = nullptr;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        ASSERT_TRUE(gtk_container_get_focus_chain(GTK_CONTAINER(gtk_widget_get_parent(first)), &chain));
        G_GNUC_END_IGNORE_DEPRECATIONS
        std::vector<int> walked;
        for (GList* link = chain; link != nullptr; link = link->next)
            walked.push_back(idOf(static_cast<GtkWidget*>(link->data)));
        g_list_free(chain);
        EXPECT_EQ(walked, tabStops);
    });
}

// No push button of the template is the default one; every control starts enabled, and
// disabling a button makes it insensitive and deaf to presses.
TEST_F(DesktopDialogTest, EnablingAndNoDefaultButton) {
    RunWith([&](ui::Window dialog) {
        for (const ui::ControlTemplate& item : MainTemplate().controls) {
            if (item.id <= 0) continue;
            ui::Window control = Desktop().GetDialogItem(dialog, item.id);
            EXPECT_TRUE(Desktop().IsWindowEnabled(control)) << item.id;
            if (item.kind == ui::ControlKind::kButton) {
                EXPECT_FALSE(gtk_widget_has_default(Widget(control))) << item.id;
            }
        }
        ui::Window save = Desktop().GetDialogItem(dialog, IDC_SAVE_TO_DAQ);
        Desktop().EnableWindow(save, false);
        EXPECT_FALSE(Desktop().IsWindowEnabled(save));
        EXPECT_FALSE(gtk_widget_get_sensitive(Widget(save)));
        EXPECT_FALSE(Desktop().Press(IDC_SAVE_TO_DAQ));
        Desktop().SendMessage(save, ui::kBmClick, 0, 0);
        EXPECT_EQ(client.Count(IDC_SAVE_TO_DAQ, ui::kBnClicked), 0);
        Desktop().EnableWindow(save, true);
        EXPECT_TRUE(Desktop().Press(IDC_SAVE_TO_DAQ));
        EXPECT_EQ(client.Count(IDC_SAVE_TO_DAQ, ui::kBnClicked), 1);
        // A disabled dialog takes no presses in any of its controls.
        Desktop().EnableWindow(dialog, false);
        EXPECT_FALSE(Desktop().Press(IDC_READ_FROM_DAQ));
        Desktop().EnableWindow(dialog, true);
    });
}

// Typing into an edit box and setting its text both notify the dialog, once per change; the text
// reads back as typed.
TEST_F(DesktopDialogTest, EditChangesReachTheClient) {
    RunWith([&](ui::Window dialog) {
        ui::Window edit = Desktop().GetDialogItem(dialog, IDC_OUTPUT_LEFT);
        gtk_entry_set_text(GTK_ENTRY(Widget(edit)), "0.5012");
        EXPECT_EQ(client.Count(IDC_OUTPUT_LEFT, ui::kEnChange), 1);
        EXPECT_EQ(TextOf(edit), "0.5012");
        Desktop().SetWindowText(edit, "12");
        EXPECT_EQ(client.Count(IDC_OUTPUT_LEFT, ui::kEnChange), 2);
        EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(Widget(edit)))), "12");
        // A text that is not an edit box's changes what shows, and notifies nobody.
        ui::Window status = Desktop().GetDialogItem(dialog, IDC_OUTPUT_STATUS_LEFT);
        Desktop().SetWindowText(status, "PASS");
        EXPECT_EQ(TextOf(status), "PASS");
        EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(Widget(status)))), "PASS");
        EXPECT_EQ(client.commands.size(), 2u);
    });
}

TEST_F(DesktopDialogTest, TimerArrivesUntilKilled) {
    RunWith([&](ui::Window dialog) {
        ASSERT_TRUE(Desktop().SetTimer(dialog, kTimer, 10));
        EXPECT_TRUE(PumpUntil([&] { return client.timers.size() >= 3; }));
        EXPECT_TRUE(std::all_of(client.timers.begin(), client.timers.end(),
                                [](ui::WParam id) { return id == kTimer; }));
        EXPECT_TRUE(Desktop().KillTimer(dialog, kTimer));
        EXPECT_FALSE(Desktop().KillTimer(dialog, kTimer));
        const std::size_t seen = client.timers.size();
        Desktop().PumpUntil([] { return false; }, 100);
        EXPECT_EQ(client.timers.size(), seen);
    });
}

// A timer's period is platform time: with the clock run fast, a period of platform seconds passes
// in wall milliseconds (the dialog's 100 ms progress step and 4 s recording are tested that way).
TEST_F(DesktopDialogTest, TimerPeriodsAreOnThePlatformClock) {
    testsupport::FastClock fast(50.0);
    constexpr std::uint32_t kPeriodMs = 1000;
    RunWith([&](ui::Window dialog) {
        const std::uint32_t start = platform::GetTickCount();
        ASSERT_TRUE(Desktop().SetTimer(dialog, kTimer, kPeriodMs));
        EXPECT_TRUE(PumpUntil([&] { return client.timers.size() >= 3; }));
        const std::uint32_t took = platform::GetTickCount() - start;
        EXPECT_TRUE(Desktop().KillTimer(dialog, kTimer));
        EXPECT_GE(took, 3 * kPeriodMs);
        // Three wall seconds (150,000 platform ms here) when the period is taken as wall time.
        EXPECT_LT(took, 60000u);
    });
}

// A timer's handler that kills its own timer and sets it again, as the measurement's progress
// step does, keeps it running.
TEST_F(DesktopDialogTest, TimerRenewedFromItsOwnHandler) {
    client.onTimer = [](ui::Window dialog, ui::WParam id) {
        Desktop().KillTimer(dialog, id);
        Desktop().SetTimer(dialog, id, 10);
    };
    RunWith([&](ui::Window dialog) {
        ASSERT_TRUE(Desktop().SetTimer(dialog, kTimer, 10));
        EXPECT_TRUE(PumpUntil([&] { return client.timers.size() >= 5; }));
        Desktop().KillTimer(dialog, kTimer);
    });
}

// The clipboard's text as CF_TEXT: the 8-bit text with its terminating zero, in a global-memory
// block that stays the clipboard's.
TEST_F(DesktopDialogTest, ClipboardTextAsTheProgramReadsIt) {
    const std::string text = "DT\t0.50012\t0.49987\r\nnext\tline";
    RunWith([&](ui::Window) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.c_str(), -1);
        ASSERT_TRUE(Desktop().OpenClipboard(nullptr));
        EXPECT_FALSE(Desktop().OpenClipboard(nullptr));  // open already
        EXPECT_TRUE(Desktop().IsClipboardFormatAvailable(ui::kClipboardText));
        EXPECT_FALSE(Desktop().IsClipboardFormatAvailable(2));
        void* block = Desktop().GetClipboardData(ui::kClipboardText);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(platform::GlobalSize(block), text.size() + 1);
        const auto* bytes = static_cast<const char*>(platform::GlobalLock(block));
        EXPECT_EQ(std::string(bytes, text.size() + 1), text + '\0');
        platform::GlobalUnlock(block);
        EXPECT_TRUE(Desktop().CloseClipboard());
        EXPECT_FALSE(Desktop().CloseClipboard());
        EXPECT_EQ(Desktop().GetClipboardData(ui::kClipboardText), nullptr);  // closed
    });
}

// A box from the dialog's thread is GTK's message dialog over its owner, with the icon of its
// flags; the owner takes no input while it is up; the test presses its button.
TEST_F(DesktopDialogTest, MessageBoxIsShownOverItsOwnerAndAnswered) {
    struct Case {
        std::uint32_t flags;
        int answer;
        GtkMessageType type;
    };
    const Case cases[] = {
        {platform::kMbOk | platform::kMbIconError, platform::kIdOk, GTK_MESSAGE_ERROR},
        {platform::kMbYesNo | platform::kMbIconQuestion, platform::kIdNo, GTK_MESSAGE_QUESTION},
        {platform::kMbOkCancel | platform::kMbIconExclamation, platform::kIdCancel, GTK_MESSAGE_WARNING},
    };
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest& box) { return Desktop().ShowMessageBox(box); });
    RunWith([&](ui::Window dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flags);
            bool ownerEnabled = true;
            GtkMessageType type = GTK_MESSAGE_OTHER;
            std::string title;
            Desktop().SetMessageBoxOperator([&](const platform::MessageBoxRequest&) {
                ownerEnabled = Desktop().IsWindowEnabled(dialog);
                GList* windows = gtk_window_list_toplevels();
                for (GList* w = windows; w != nullptr; w = w->next) {
                    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
                    g_object_get(w->data, "message-type", &type, nullptr);
                    title = gtk_window_get_title(GTK_WINDOW(w->data));
                    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(w->data)), GTK_WINDOW(Widget(dialog)));
                }
                g_list_free(windows);
                EXPECT_TRUE(Desktop().AnswerMessageBox(c.answer));
            });
            const int answer = platform::ShowMessageBoxA(
                dialog, "Hardware not connected", "Trevalon-200 Calibration Utility", c.flags);
            EXPECT_EQ(answer, c.answer);
            EXPECT_FALSE(ownerEnabled);
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(title, "Trevalon-200 Calibration Utility");
            EXPECT_TRUE(Desktop().IsWindowEnabled(dialog));
        }
        EXPECT_FALSE(Desktop().AnswerMessageBox(platform::kIdOk));  // none is up
    });
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

// A box asked for on another thread (a capture thread telling why its recording ended) is shown
// by the window thread; the asking thread gets the operator's answer, and the dialog stays usable.
TEST_F(DesktopDialogTest, ABoxOfAnotherThreadIsShownAndAnswered) {
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest& box) { return Desktop().ShowMessageBox(box); });
    RunWith([&](ui::Window dialog) {
        std::string shownText;
        bool dialogEnabled = false;
        Desktop().SetMessageBoxOperator([&](const platform::MessageBoxRequest& box) {
            shownText = platform::Utf16ToUtf8(box.text);
            dialogEnabled = Desktop().IsWindowEnabled(dialog);
            EXPECT_TRUE(Desktop().AnswerMessageBox(platform::kIdNo));
        });
        std::atomic<int> answer{0};
        std::thread asker([&] {
            answer.store(platform::ShowMessageBoxA(nullptr, "The recording ended early.", "ALSA capture",
                                                   platform::kMbYesNo | platform::kMbIconError));
        });
        EXPECT_TRUE(PumpUntil([&] { return answer.load() != 0; }));
        asker.join();
        EXPECT_EQ(answer.load(), platform::kIdNo);
        EXPECT_EQ(shownText, "The recording ended early.");
        EXPECT_TRUE(dialogEnabled);
    });
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

// Ends the test program when the watched step has not returned within the test's patience: a
// step that hangs cannot fail by itself.
class HangWatch {
public:
    explicit HangWatch(const char* step)
        : watcher_([this, step] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, testsupport::kPatience, [&] { return done_; })) {
                  std::fprintf(stderr, "FAILED: %s did not return\n", step);
                  std::_Exit(1);
              }
          }) {}
    ~HangWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread watcher_;
};

// A box asked for from another thread while the dialog ends (the capture thread finding the
// device gone as the operator closes the window), then the window thread's end as the program's
// main has it: the waiting box gets its default answer and the handler goes, so the exit is never
// held. Fifty rounds of the race, the request coming in the modal loop's last moment or after it,
// while the dialog is taken down; a box that still comes up in the loop is answered as by default.
TEST_F(DesktopDialogTest, ABoxAskedForWhileTheDialogEndsNeverHoldsTheExit) {
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const bool afterTheLoop = round % 2 == 1;
        std::atomic<bool> asking{false};
        std::atomic<int> answer{0};
        std::thread asker;
        // Without pumping: the box's turn on the window thread is what the dialog's end races.
        const auto ask = [&] {
            asker = std::thread([&] {
                answer.store(platform::ShowMessageBoxA(nullptr, "The device is gone.", "ALSA capture",
                                                       platform::kMbOk | platform::kMbIconError));
            });
            EXPECT_TRUE(testsupport::WaitPatiently([&] { return asking.load(); }));
        };
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
            asking.store(true);
            return Desktop().ShowMessageBox(box);
        });
        Desktop().SetMessageBoxOperator(
            [](const platform::MessageBoxRequest&) { Desktop().AnswerMessageBox(platform::kIdOk); });
        RunWith([&](ui::Window) {
            if (!afterTheLoop) ask();
        });
        if (afterTheLoop) ask();
        {
            HangWatch watch("the window thread's end of boxes");
            Desktop().UninstallMessageBoxHandler();
        }
        asker.join();
        EXPECT_EQ(answer.load(), platform::kIdOk);
    }
    Desktop().SetMessageBoxOperator(nullptr);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

// The window manager's close request (WM_DELETE_WINDOW, as its close box sends it) for the dialog,
// from a connection of its own.
void SendWindowManagersClose(ui::Window dialog) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(Widget(dialog)));
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, close.xclient.window, False, NoEventMask, &close);
    XSync(display, False);
    XCloseDisplay(display);
}

// A box asked for while the window thread ends its boxes (after the boxes that wait were given
// their defaults, before the handler is gone) gets its default at once: nothing would show it,
// and the end waits for that handler. The first box's default answer tells the second asker that
// the end has begun.
TEST_F(DesktopDialogTest, ABoxAskedForAsTheBoxesCloseGetsItsDefaultAtOnce) {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<int> inside{0};
    platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
        ++inside;
        if (box.text == u"second") {
            EXPECT_TRUE(testsupport::WaitPatiently([&] { return first.load() != 0; }));
        }
        return Desktop().ShowMessageBox(box);
    });
    // The window thread does not run its loop: the first box waits until the end answers it.
    std::thread firstAsker([&] {
        first.store(platform::ShowMessageBoxA(nullptr, "first", "ALSA capture", platform::kMbOk));
    });
    std::thread secondAsker([&] {
        second.store(platform::ShowMessageBoxA(nullptr, "second", "ALSA capture", platform::kMbOk));
    });
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return inside.load() == 2; }));
    {
        HangWatch watch("the window thread's end of boxes");
        Desktop().UninstallMessageBoxHandler();
    }
    firstAsker.join();
    secondAsker.join();
    EXPECT_EQ(first.load(), platform::kIdOk);
    EXPECT_EQ(second.load(), platform::kIdOk);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

// The window manager's close request (WM_DELETE_WINDOW, as a close box sends it) made while a box
// is up is kept, and reaches the dialog as WM_CLOSE once the box is answered: the dialog ends.
TEST_F(DesktopDialogTest, ACloseRequestDuringABoxIsActedOnAfterIt) {
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest& box) { return Desktop().ShowMessageBox(box); });
    int closesDuringBox = -1;
    const std::intptr_t result = RunWith([&](ui::Window dialog) {
        Desktop().SetMessageBoxOperator([&](const platform::MessageBoxRequest&) {
            SendWindowManagersClose(dialog);
            // The request has come back from the server and been read while the box is up.
            Desktop().PumpUntil([] { return false; }, 200);
            closesDuringBox = client.closes;
            EXPECT_TRUE(Desktop().AnswerMessageBox(platform::kIdOk));
        });
        platform::ShowMessageBoxA(dialog, "Hardware not connected", "Trevalon-200 Calibration Utility",
                                  platform::kMbOk | platform::kMbIconError);
        PumpUntil([&] { return client.closes > 0; });
    });
    EXPECT_EQ(closesDuringBox, 0);
    EXPECT_EQ(client.closes, 1);
    EXPECT_EQ(result, ui::kIdCancel);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

// A wait of the window thread for something outside (the session bus): the windows go on being
// drawn, take no input once the wait is noticeable (GTK's widgets insensitive, then again not),
// and no timer of the dialog runs inside it: one operator action at a time. A close request made
// meanwhile is acted on after it.
TEST_F(DesktopDialogTest, AWaitOfTheWindowThreadKeepsDrawingAndTakesNoInput) {
    const std::intptr_t result = RunWith([&](ui::Window dialog) {
        Desktop().SetTimer(dialog, kTimer, 10);
        const std::uint32_t start = platform::GetTickCount();
        bool disabled = false;
        bool closeSent = false;
        platform::WaitUntil([&] {
            disabled = disabled || !gtk_widget_get_sensitive(Widget(dialog));
            if (disabled && !closeSent) {
                SendWindowManagersClose(dialog);
                closeSent = true;
            }
            return platform::GetTickCount() - start >= 600;
        });
        EXPECT_TRUE(disabled);
        EXPECT_TRUE(client.timers.empty());
        EXPECT_EQ(client.closes, 0);
        EXPECT_TRUE(gtk_widget_get_sensitive(Widget(dialog)));
        EXPECT_TRUE(PumpUntil([&] { return !client.timers.empty() && client.closes > 0; }));
        Desktop().KillTimer(dialog, kTimer);
    });
    EXPECT_EQ(client.closes, 1);
    EXPECT_EQ(result, ui::kIdCancel);
}

// The close box asks the dialog (WM_CLOSE); left to the default, that is IDCANCEL, and the
// dialog's cancel ends it.
TEST_F(DesktopDialogTest, CloseBoxTakesTheDialogsClosePath) {
    const std::intptr_t result = RunWith([&](ui::Window dialog) {
        gtk_window_close(GTK_WINDOW(Widget(dialog)));
        PumpUntil([&] { return client.closes > 0 && client.Count(ui::kIdCancel, ui::kBnClicked) > 0; });
    });
    EXPECT_EQ(client.closes, 1);
    EXPECT_EQ(client.Count(ui::kIdCancel, ui::kBnClicked), 1);
    EXPECT_EQ(result, ui::kIdCancel);
}

// The dialog manager's keys: Enter in an edit box is IDOK (the template has no default push
// button), Esc is IDCANCEL.
TEST_F(DesktopDialogTest, EnterAndEscapeAsTheDialogManagerTakesThem) {
    auto key = [](ui::Window dialog, guint keyval) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Widget(dialog))));
        event->key.keyval = keyval;
        event->key.time = GDK_CURRENT_TIME;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    };
    EXPECT_EQ(RunWith([&](ui::Window dialog) {
                  gtk_widget_grab_focus(Widget(Desktop().GetDialogItem(dialog, IDC_OFFSET_LEFT)));
                  key(dialog, GDK_KEY_Return);
                  PumpUntil([&] { return client.Count(ui::kIdOk, ui::kBnClicked) > 0; });
              }),
              ui::kIdOk);
    client.commands.clear();
    EXPECT_EQ(RunWith([&](ui::Window dialog) {
                  key(dialog, GDK_KEY_Escape);
                  PumpUntil([&] { return client.Count(ui::kIdCancel, ui::kBnClicked) > 0; });
              }),
              ui::kIdCancel);
}

// A template that does not exist opens nothing; icons come from the program's icon group.
TEST_F(DesktopDialogTest, MissingTemplateAndIcons) {
    EXPECT_EQ(Desktop().RunModalDialog(999, nullptr, &client), -1);
    EXPECT_NE(Desktop().LoadIcon(IDR_MAINFRAME), nullptr);
    EXPECT_EQ(Desktop().LoadIcon(4242), nullptr);
    RunWith([&](ui::Window dialog) {
        ui::Icon icon = Desktop().LoadIcon(IDR_MAINFRAME);
        EXPECT_EQ(Desktop().SendMessage(dialog, ui::kWmSetIcon, ui::kIconBig,
                                        reinterpret_cast<ui::LParam>(icon)),
                  0);
        GList* icons = gtk_window_get_icon_list(GTK_WINDOW(Widget(dialog)));
        EXPECT_NE(icons, nullptr);
        g_list_free(icons);
    });
}

}  // namespace
