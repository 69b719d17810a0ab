// Text from outside made safe: each function against a table of the inputs that break naive code.
#include <gtest/gtest.h>

#include <string>

#include "platform/text_safety.h"

namespace {

// U+FFFD in UTF-8. It takes three bytes, so replaced text can be longer than its input: the four
// bytes F5 80 80 80 become twelve.
const std::string kReplacement = "\xEF\xBF\xBD";

// count is the number of ill-formed parts, not of characters meant. C0 AF gives 2, because C0 can
// begin no valid sequence and the AF after it is then a stray continuation byte.
std::string Replacements(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kReplacement;
    return text;
}

// name, bytes, valid UTF-8, as shown with replacement characters
struct Utf8Case {
    const char* name;
    // A std::string, so that a row can hold a NUL by giving its length, as "NUL inside" does with
    // 3.
    std::string bytes;
    bool valid;
    std::string replaced;
};

// Bytes that begin a possible sequence share one mark: E2 82 could still become a character, so it
// counts once. E0 80 AF counts three times, because 80 is not allowed after E0. The rows use
// kReplacement, which must stay defined above them in this file to be initialised first. Literals
// such as "a\xFF" "b" are split because a hex escape takes in every hex digit that follows it.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, ""},
    {"ASCII", "Trevalon-200", true, "Trevalon-200"},
    {"two bytes", "Zo\xC3\xAB", true, "Zo\xC3\xAB"},
    {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"NUL inside", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"Latin-1", "Zo\xEB", false, "Zo" + kReplacement},
    {"Latin-1 before ASCII", "M\xFCller", false, "M" + kReplacement + "ller"},
    {"lone continuation", "\x80", false, kReplacement},
    {"overlong slash (C0 AF)", "\xC0\xAF", false, Replacements(2)},
    {"overlong NUL (C1 80)", "\xC1\x80", false, Replacements(2)},
    {"overlong three bytes", "\xE0\x80\xAF", false, Replacements(3)},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, Replacements(4)},
    {"surrogate D800", "\xED\xA0\x80", false, Replacements(3)},
    {"surrogate DFFF", "\xED\xBF\xBF", false, Replacements(3)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, Replacements(4)},
    {"F5 lead", "\xF5\x80\x80\x80", false, Replacements(4)},
    {"FF byte", "a\xFF" "b", false, "a" + kReplacement + "b"},
    // A truncated sequence is one ill-formed part, and the byte that cut it starts afresh.
    {"truncated at the end", "ab\xE2\x82", false, "ab" + kReplacement},
    {"truncated before ASCII", "\xE2\x82z", false, kReplacement + "z"},
    {"truncated before a lead", "\xF0\x9F\x98\xC3\xAB", false, kReplacement + "\xC3\xAB"},
};

TEST(TextSafety, Utf8IsCheckedStrictlyAndShownWithReplacementCharacters) {
    for (const Utf8Case& c : kUtf8Cases) {
        EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(platform::WithReplacementCharacters(c.bytes), c.replaced) << c.name;
        // The replaced text must pass the strict check itself, also for the rows whose input fails
        // it.
        EXPECT_TRUE(platform::IsValidUtf8(platform::WithReplacementCharacters(c.bytes))) << c.name;
    }
}

TEST(TextSafety, TerminalTextShowsControlCharactersAsEscapes) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "Zo\xC3\xAB at bench 3", "Zo\xC3\xAB at bench 3"},
        {"backslash kept", "C:\\data", "C:\\data"},
        {"title sequence", "\x1B]0;PWNED\a", "\\e]0;PWNED\\x07"},
        {"colour sequence", "\x1B[31mred", "\\e[31mred"},
        {"line forged", "ok\nSTORED\r", "ok\\nSTORED\\r"},
        {"tab", "a\tb", "a\\tb"},
        {"NUL and bell", std::string("\0\a", 2), "\\x00\\x07"},
        {"last C0", "\x1F", "\\x1f"},
        {"DEL", "\x7F", "\\x7f"},
        {"C1 CSI", "\xC2\x9B" "31m", "\\u009b31m"},
        {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
        {"NBSP is text", "\xC2\xA0", "\xC2\xA0"},
        {"right-to-left override", "abc\xE2\x80\xAE" "fed", "abc\\u202efed"},
        {"line separator", "\xE2\x80\xA8", "\\u2028"},
        {"isolate", "\xE2\x81\xA6", "\\u2066"},
        {"invalid bytes shown as bytes", "Zo\xEB\xC0\xAF", "Zo\\xeb\\xc0\\xaf"},
        {"ESC in a truncated sequence", "\xE2\x1B[2J", "\\xe2\\e[2J"},
    };
    for (const auto& c : cases) {
        const std::string shown = platform::EscapeControlCharacters(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Holds for each row apart from its expected text: no raw ESC may get through.
        EXPECT_EQ(shown.find('\x1B'), std::string::npos) << c.name;
        EXPECT_TRUE(platform::IsValidUtf8(shown)) << c.name;
    }
}

// Only the first character decides: =, +, -, @, tab and carriage return get the quote, while "a=b"
// and " =1" stay as they are. A cell that already begins with a quote gets no second one, and an
// empty cell stays empty.
TEST(TextSafety, SpreadsheetCellsThatWouldRunAsFormulasGetAQuote) {
    const struct {
        std::string cell;
        std::string written;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"", ""},
        {"bench 3", "bench 3"},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"'quoted", "'quoted"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::NeutraliseSpreadsheetCell(c.cell), c.written) << c.cell;
}

// The mark's three bytes count towards maxBytes. With 5, two bytes are left for text, giving "ab"
// and the mark; with 6, three are left, too few for a four-byte character, so the mark stands
// alone. Below 3 the mark is left out and only whole characters that fit remain. An ill-formed
// part such as E2 82 is kept or dropped as a whole.
TEST(TextSafety, TextIsCutAtACharacterBoundaryWithAMark) {
    const std::string mark = "\xE2\x80\xA6";
    const struct {
        const char* name;
        std::string text;
        std::size_t maxBytes;
        std::string cut;
    } cases[] = {
        {"fits", "abc", 3, "abc"},
        {"empty", "", 0, ""},
        {"ASCII cut", "abcdef", 5, "ab" + mark},
        {"exactly the mark", "abcdef", 3, mark},
        {"no room for the mark", "abcdef", 2, "ab"},
        {"nothing at all", "abcdef", 0, ""},
        {"a two-byte character is not split", "a\xC3\xAB\xC3\xAB", 4, "a" + mark},
        {"a four-byte character is not split", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, mark},
        {"after a whole character", "\xF0\x9F\x98\x80zzzz", 7, "\xF0\x9F\x98\x80" + mark},
        {"invalid bytes count one each", "\xEB\xEB\xEB\xEB\xEB", 4, "\xEB" + mark},
        {"a truncated sequence is not split", "\xE2\x82\xE2\x82zzz", 6, "\xE2\x82" + mark},
        {"no split below the mark", "\xC3\xAB\xC3\xAB", 1, ""},
    };
    for (const auto& c : cases) {
        const std::string cut = platform::CutToLength(c.text, c.maxBytes);
        EXPECT_EQ(cut, c.cut) << c.name;
        EXPECT_LE(cut.size(), c.maxBytes) << c.name;
    }
    // A megabyte name, cut to a sane length, is valid UTF-8 still.
    std::string name;
    while (name.size() < 1000000) name += "Zo\xC3\xAB ";
    // Each repeat is 5 bytes, and 256 less the mark leaves 253: fifty repeats, "Zo" and the first
    // half of the two-byte character. A cut made by byte count alone would split it.
    const std::string cut = platform::CutToLength(name, 256);
    EXPECT_LE(cut.size(), 256u);
    EXPECT_TRUE(platform::IsValidUtf8(cut));
    EXPECT_EQ(cut.substr(cut.size() - 3), mark);
}

}  // namespace
