// The output level check (PASS within 0.05 % of 500) and "Paste DT", which takes the two levels
// out of a table on the clipboard.
#include <string>
#include <utility>

#include "platform/environment.h"
#include "tests/app/dialog_fixture.h"

namespace apptest {
namespace {

struct LevelCase {
    const char* text;
    const char* status;
};

class LevelCheck : public DialogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelCheck, EitherChannelPassesWithinAQuarterOf500) {
    OpenDialog();
    ui.Type(IDC_OUTPUT_LEFT, GetParam().text);
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_LEFT), GetParam().status);
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_RIGHT), "");
    ui.Type(IDC_OUTPUT_RIGHT, GetParam().text);
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_RIGHT), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelCheck,
    ::testing::Values(LevelCase{"500.1", "PASS"}, LevelCase{"499.76", "PASS"},
                      LevelCase{"500.25", "FAIL"},  // the tolerance itself is not below it
                      LevelCase{"499.7", "FAIL"}, LevelCase{"", "FAIL"},
                      LevelCase{"500.2 mV", "FAIL"},  // a number with more is no level
                      LevelCase{"500,3", "FAIL"},  // never the 500 before an unknown separator
                      LevelCase{" +5.0e2", "PASS"},
                      LevelCase{"0x1F4", "FAIL"},  // hexadecimal 500 is not a level
                      LevelCase{"1e999", "FAIL"}, LevelCase{"-1e999", "FAIL"},
                      LevelCase{"inf", "FAIL"}, LevelCase{"nan", "FAIL"}));

// In the user's locale's reading too: with a decimal comma "500,3" is 500.3 and fails (it is 0.3
// off), "500,1" passes, and a point still reads as one, so a pasted table passes as it is.
TEST_F(DialogTest, ALevelIsReadWithTheUsersDecimalSeparator) {
    // An empty LC_ALL counts as none: what was there comes back after the test.
    const std::string before = platform::GetEnvironmentVariable("LC_ALL").value_or("");
    struct Restore {
        std::string value;
        ~Restore() { platform::SetEnvironmentVariable("LC_ALL", value.c_str()); }
    } restore{before};
    ASSERT_TRUE(platform::SetEnvironmentVariable("LC_ALL", "de_DE.UTF-8"));
    // Linux reads the locale from LC_ALL (Debian's locales-all has de_DE.UTF-8); Windows from the
    // user's regional settings, which a test does not change.
    if (platform::UserDecimalSeparator() != ",")
        GTEST_SKIP() << "no locale with a decimal comma here (LC_ALL=de_DE.UTF-8: Debian's locales-all)";
    OpenDialog();
    for (const auto& [text, status] : {std::pair{"500,3", "FAIL"}, std::pair{"500,1", "PASS"},
                                       std::pair{"499,8", "PASS"}, std::pair{"500.1", "PASS"},
                                       std::pair{"1.000,1", "FAIL"}, std::pair{"500,1 mV", "FAIL"}}) {
        ui.Type(IDC_OUTPUT_LEFT, text);
        EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_LEFT), status) << text;
    }
    ui.SetClipboardBytes("a\tb\tc\td\r\ne\tf\tg\t500.1\ti\tj\r\nk\tl\tm\t499,7\to\tp\r\n");
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_LEFT), "PASS");
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_RIGHT), "FAIL");
}

struct PasteCase {
    const char* name;
    const char* clipboard;
    const char* left;
    const char* right;
};

class PasteDt : public DialogTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteDt, PutsTheFourthFieldsOfTheSecondAndThirdLinesIntoTheLevelBoxes) {
    OpenDialog();
    ui.Type(IDC_OUTPUT_LEFT, "old");
    ui.Type(IDC_OUTPUT_RIGHT, "old");
    ui.SetClipboardBytes(GetParam().clipboard);
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), GetParam().left);
    EXPECT_EQ(ui.Text(IDC_OUTPUT_RIGHT), GetParam().right);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PasteDt,
    ::testing::Values(
        PasteCase{"TabsAndLines", "a\tb\tc\td\r\ne\tf\tg\t500.1\ti\tj\r\nk\tl\tm\t499.7\to\tp\r\n",
                  "500.1", "499.7"},
        PasteCase{"OneLineOfBlanks", "a b c d e f g 500.1 i j k l m 499.7 o p", "500.1", "499.7"},
        PasteCase{"ThreeFields", "a\tb\tc", "", ""},
        PasteCase{"ThirteenFields", "1 2 3 4 5 6 7 8 9 10 11 12 13", "8", ""},
        PasteCase{"OnlyBlanks", " \r\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, PastedLevelsRunTheCheckOnBothChannels) {
    OpenDialog();
    ui.SetClipboardBytes("a\tb\tc\td\r\ne\tf\tg\t500.1\ti\tj\r\nk\tl\tm\t499.7\to\tp\r\n");
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_LEFT), "PASS");
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_RIGHT), "FAIL");
    ui.SetClipboardBytes("a b c");
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_LEFT), "FAIL");
    EXPECT_EQ(ui.Text(IDC_OUTPUT_STATUS_RIGHT), "FAIL");
}

// Another program's text without a terminating zero: only the block's own bytes are read (the
// sanitizer build catches a read beyond them).
TEST_F(DialogTest, AnUnterminatedClipboardBlockIsReadWithinItsSize) {
    OpenDialog();
    ui.SetClipboardBytes("1 2 3 4 5 6 7 8");  // 15 bytes, no zero after them
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), "8");
    ui.SetClipboardBytes("a b c d e ");  // 10 bytes
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), "");
}

TEST_F(DialogTest, TextLongerThan799BytesIsCutThere) {
    OpenDialog();
    // Seven fields, then the eighth starting at byte 798: only its first byte is read.
    std::string text = "1 2 3 4 5 6 7 ";
    text += std::string(798 - text.size(), ' ') + "89";
    ui.SetClipboardBytes(text);
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), "8");
}

TEST_F(DialogTest, AClipboardThatIsBusyOrHoldsNoTextChangesNothing) {
    OpenDialog();
    ui.Type(IDC_OUTPUT_LEFT, "500");
    ui.SetClipboardBytes("a b c d e f g 1 i j k l m 2 o p");
    ui.SetClipboardBusy(true);
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), "500");
    ui.SetClipboardBusy(false);
    ui.ClearClipboard();
    ASSERT_TRUE(ui.Press(IDC_PASTE_DT));
    EXPECT_EQ(ui.Text(IDC_OUTPUT_LEFT), "500");
}

}  // namespace
}  // namespace apptest
