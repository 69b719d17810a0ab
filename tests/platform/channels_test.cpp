// The observable channels: debug output and message boxes.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "tests/support/capture.h"

namespace {

constexpr platform::Dword kLongWait = 60000;  // a real minute: the clock runs at the real rate

TEST(DebugOutput, SinkReceivesTextFromEveryThread) {
    testsupport::DebugCapture capture;
    platform::DebugOutput(u"main\n");
    platform::Thread worker;
    ASSERT_TRUE(worker.Start([] {
        platform::DebugOutput(u"worker \u20AC\n");
        platform::DebugOutputA("latin-1 \xE9\n");  // 8-bit text is widened byte by byte
        return 0u;
    }));
    ASSERT_EQ(worker.Join(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(capture.Text(), "main\nworker \xE2\x82\xAC\nlatin-1 \xC3\xA9\n");
}

// Captures come and go while another thread writes: each new one receives the writes, and none is
// called after it is gone (the sanitizer builds catch a late call).
TEST(DebugOutput, SinksCanBeReplacedWhileAnotherThreadWrites) {
    std::atomic<bool> stop{false};
    platform::Thread writer;
    ASSERT_TRUE(writer.Start([&] {
        while (!stop) platform::DebugOutputA("x");
        return 0u;
    }));
    for (int i = 0; i < 50; ++i) {
        testsupport::DebugCapture capture;
        EXPECT_TRUE(testsupport::WaitPatiently([&] { return capture.Contains("x"); }));
    }
    stop = true;
    ASSERT_EQ(writer.Join(kLongWait), platform::kWaitObject0);
}

TEST(MessageBox, HandlerSeesEveryBoxAndGivesTheAnswer) {
    testsupport::MessageBoxCapture boxes(platform::kIdNo);
    int owner = 0;
    EXPECT_EQ(platform::ShowMessageBox(&owner, u"Delete the calibration?", u"Trevalon",
                                       platform::kMbYesNo | platform::kMbIconQuestion),
              platform::kIdNo);
    EXPECT_EQ(platform::ShowMessageBoxA(nullptr, "Gr\xFC\xDF" "e", "Note", platform::kMbOk),
              platform::kIdNo);
    const auto seen = boxes.Boxes();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].owner, &owner);
    EXPECT_EQ(seen[0].text, u"Delete the calibration?");
    EXPECT_EQ(seen[0].caption, u"Trevalon");
    EXPECT_EQ(seen[0].flags, platform::kMbYesNo | platform::kMbIconQuestion);
    EXPECT_EQ(seen[1].owner, nullptr);
    EXPECT_EQ(seen[1].text, u"Gr\u00FC\u00DF" u"e");
    EXPECT_EQ(seen[1].caption, u"Note");
}

}  // namespace
