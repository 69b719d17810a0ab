/*
 * Checks byte order helpers, conversion between UTF-8 and UTF-16, bounded string helpers, number
 * parsing, formatting and the cleaning of text from other programs, against byte and character
 * values written out by hand. Larger sets of inputs stand in tables that a loop runs through. The
 * checks do not stop a test at the first failure, so one bad row leaves the later ones running.
 * The tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/text_safety.h"
#include "platform/shown_text.h"
#include "platform/utf16.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of each value all differ, so a swapped or repeated one shows up.
TEST(ByteOrder, WritesTheDocumentedByteSequences) {
    std::uint8_t b[4];
    platform::WriteLe16(b, 0x1234);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x34, 0x12}));
    platform::WriteLe32(b, 0x12345678);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    platform::WriteBe16(b, 0x1234);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0x12, 0x34}));
    platform::WriteBe32(b, 0x12345678);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    // Network order is big-endian in memory, whatever the host.
    const std::uint32_t net32 = platform::HostToNet32(0x12345678);
    // Looks at the bytes in memory, since the number itself depends on the host: on a
    // little-endian machine net32 reads as 0x78563412.
    EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(&net32),
                    reinterpret_cast<const std::uint8_t*>(&net32) + 4),
              (Bytes{0x12, 0x34, 0x56, 0x78}));
    const std::uint16_t net16 = platform::HostToNet16(0xABCD);
    EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(&net16),
                    reinterpret_cast<const std::uint8_t*>(&net16) + 2),
              (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(platform::NetToHost32(net32), 0x12345678u);
    EXPECT_EQ(platform::NetToHost16(net16), 0xABCDu);
}

// Bytes from 0x80 up would spread ones over the higher bits if they went through a signed type: FF
// 80 read as little-endian must give 0x80FF, where a sign-extended low byte would make it 0xFFFF.
TEST(ByteOrder, ReadsHighBytesWithoutSignExtension) {
    const std::uint8_t high[] = {0xFF, 0x80, 0x00, 0x01};
    EXPECT_EQ(platform::ReadLe16(high), 0x80FFu);
    EXPECT_EQ(platform::ReadLe32(high), 0x010080FFu);
    EXPECT_EQ(platform::ReadBe16(high), 0xFF80u);
    EXPECT_EQ(platform::ReadBe32(high), 0xFF800001u);
}

// Each row is checked in both directions, so only well-formed text belongs here. U+1F600 becomes
// the pair D83D DE00: less 0x10000 it is 0xF600, whose upper ten bits are 0x3D and lower ten
// 0x200. U+FFFF is a noncharacter but still valid, and must not be replaced.
TEST(Utf16, ConvertsUtf8BothWays) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Trevalon-200", u"Trevalon-200"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
        {"a\xEF\xBF\xBF" "b", u"a\uFFFFb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

// A malformed sequence gives a single U+FFFD here, even C0 AF or F4 90 80 80.
// WithReplacementCharacters gives two and four for the same bytes, so the two functions' results
// cannot be compared mark for mark.
TEST(Utf16, ReplacesMalformedInput) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } fromUtf8[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                // cut off at the end
        {"\xE2\x82" "A", u"\uFFFDA"},         // cut off before an ASCII character
        {"\xC0\xAF", u"\uFFFD"},              // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD"},          // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},      // beyond U+10FFFF
        {"\x80x", u"\uFFFDx"},                // a stray continuation byte
    };
    for (const auto& c : fromUtf8) EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{u'x', 0xDC00}), "x\xEF\xBF\xBD");
}

// Text from the system keeps a lone surrogate in its own (not UTF-8) form, for a caller to refuse;
// a pair is one character as before.
TEST(Utf16, KeepsLoneSurrogatesWhenAsked) {
    // D800 is put into the three-byte pattern as any other unit would be: its bits 1101, 100000
    // and 000000 give ED A0 80.
    const std::string lone = platform::Utf16ToUtf8KeepingLoneSurrogates(std::u16string{u'a', 0xD800, u'b'});
    EXPECT_EQ(lone, "a\xED\xA0\x80" "b");
    EXPECT_FALSE(platform::IsValidUtf8(lone));
    EXPECT_EQ(platform::Utf16ToUtf8KeepingLoneSurrogates(std::u16string{u'x', 0xDC00}), "x\xED\xB0\x80");
    EXPECT_EQ(platform::Utf16ToUtf8KeepingLoneSurrogates(u"Zo\u00EB \U0001F600"), "Zo\xC3\xAB \xF0\x9F\x98\x80");
}

TEST(Utf16, WidenTakesBytesAsLatin1) {
    // Each byte becomes the code unit of the same value. Through a signed char, E9 would come out
    // as FFE9.
    EXPECT_EQ(platform::Widen("A\xE9\xFF"), u"A\u00E9\u00FF");
}

TEST(Utf16, LengthsStopAtTheTerminatorOrTheBound) {
    const char16_t text[] = u"abc";
    EXPECT_EQ(platform::Utf16Length(nullptr), 0u);
    EXPECT_EQ(platform::Utf16Length(text), 3u);
    EXPECT_EQ(platform::Utf16LengthBounded(text, 2), 2u);
    EXPECT_EQ(platform::Utf16LengthBounded(text, 100), 3u);  // reads no further than the 0
    // With no terminator only the bound ends the count; reading a third unit would run past the
    // array.
    const char16_t unterminated[2] = {u'x', u'y'};
    EXPECT_EQ(platform::Utf16LengthBounded(unterminated, 2), 2u);
    EXPECT_EQ(platform::Utf16LengthBounded(nullptr, 5), 0u);
}

// The table's counts hold for a source of three characters. The capacity includes the terminator,
// so 3 has room for two characters and 4 for all three.
template <typename Char>
void CheckCopyTruncated(const std::basic_string<Char>& source) {
    const struct {
        std::size_t capacity;
        std::size_t copied;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}, {4, 3}, {10, 3}};
    for (const auto& c : cases) {
        // The filler shows every position written. The buffer is longer than the largest capacity,
        // 10, and for that one the places after the terminator must keep their '#', so the rest is
        // not padded with zeros.
        std::basic_string<Char> buffer(12, Char('#'));
        EXPECT_EQ(platform::CopyTruncated(&buffer[0], c.capacity, source), c.copied)
            << "capacity " << c.capacity;
        std::basic_string<Char> expected(12, Char('#'));
        // With capacity 0 there is no room even for the terminator, and the buffer must stay
        // untouched.
        if (c.capacity > 0) {
            expected.replace(0, c.copied, source.substr(0, c.copied));
            expected[c.copied] = Char(0);
        }
        // Nothing is written past the terminator.
        EXPECT_TRUE(buffer == expected) << "capacity " << c.capacity;
    }
}

TEST(Utf16, CopyTruncatedStaysInsideTheBufferAndTerminates) {
    CheckCopyTruncated<char16_t>(u"abc");
    CheckCopyTruncated<char>("abc");
}

TEST(Utf16, ToULongParsesLikeWcstoul) {
    // unsigned long has 32 or 64 bits depending on the platform, so the limit is taken from the
    // compiler. A number too big gives this value with or without a minus sign, and its digits are
    // still consumed.
    const unsigned long kMax = ULONG_MAX;
    const struct {
        std::u16string text;
        int base;
        unsigned long value;
        std::size_t used;  // characters consumed; 0 when no number was read
    } cases[] = {
        {u"42", 10, 42, 2},
        {u" \t\r\n42", 10, 42, 6},
        {u"+7", 10, 7, 2},
        {u"-1", 10, 0ul - 1ul, 2},  // negated in unsigned arithmetic
        {u"12abc", 10, 12, 2},
        {u"1F", 16, 0x1F, 2},
        {u"0x1Fz", 16, 0x1F, 4},
        {u"0XfF", 16, 0xFF, 4},
        {u"-0x10", 16, 0ul - 16ul, 5},
        {u"0x", 16, 0, 1},    // "0x" without a digit: only the 0 is a number
        {u"0xg", 16, 0, 1},
        {u"x1", 16, 0, 0},
        {u"", 10, 0, 0},
        {u"   ", 10, 0, 0},
        {u"-", 10, 0, 0},
        {u"+ 5", 10, 0, 0},
        {u"777", 8, 0777, 3},
        {u"789", 8, 07, 1},
        {u"0x20", 0, 0x20, 4},   // base 0 takes the prefix
        {u"020", 0, 020, 3},
        {u"99999999999999999999999", 10, kMax, 23},  // too big for any unsigned long
        {u"-99999999999999999999999", 10, kMax, 24},
        {u"ffffffff", 16, 0xFFFFFFFFul, 8},
    };
    for (const auto& c : cases) {
        const char16_t* end = nullptr;
        EXPECT_EQ(platform::Utf16ToULong(c.text.c_str(), &end, c.base), c.value)
            << platform::Utf16ToUtf8(c.text) << " base " << c.base;
        // When no number is read, end must point at the very start, before any blanks or sign that
        // were skipped: "   " and "-" both give 0.
        EXPECT_EQ(static_cast<std::size_t>(end - c.text.c_str()), c.used)
            << platform::Utf16ToUtf8(c.text) << " base " << c.base;
    }
    // A caller that does not need the end may pass null.
    EXPECT_EQ(platform::Utf16ToULong(u"15", nullptr, 10), 15ul);
}

TEST(Utf16, FormatWidensPrintfOutput) {
    EXPECT_EQ(platform::FormatUtf16("%s=%d, %04X", "len", 65, 0xBEEFu), u"len=65, BEEF");
    EXPECT_EQ(platform::FormatUtf16("caf%s", "\xE9"), u"caf\u00E9");
    // Seven padded to 600 digits, plus the bar, makes 601 characters; the last three show that the
    // end was not lost.
    const std::u16string longer = platform::FormatUtf16("%0600d|", 7);
    EXPECT_EQ(longer.size(), 601u);  // beyond any first guess at the size
    EXPECT_EQ(longer.substr(598), u"07|");
    EXPECT_EQ(platform::FormatUtf16("%s", ""), u"");
}

}  // namespace

namespace {

struct PeerTextCase {
    const char* name;
    std::string text;
    // In bytes, the three dots included: a bound of 10 leaves 7 for the text when it is cut.
    std::size_t bound;
    std::string shown;
};

// Text from another program as a box shows it: control characters (C0, DEL, C1 as UTF-8) become
// one space a run, the ends are trimmed, and a cut falls on a character's boundary with "..."
// inside the bound.
TEST(ShownPeerText, IsCutAndFreeOfControlCharacters) {
    // In the second row ESC becomes a space but "[31m" stays, since only the control character
    // itself goes; CR and LF together make one space, and the BEL at the end is trimmed. DEL and a
    // two-byte C1 side by side are one run too.
    const PeerTextCase cases[] = {
        {"plain", "PulseAudio", 80, "PulseAudio"},
        {"line breaks and escapes", "Evil\x1b[31m\r\nServer\x07", 80, "Evil [31m Server"},
        {"delete and C1", "a\x7f\xc2\x9b" "b", 80, "a b"},
        {"latin-1 kept", "caf\xc3\xa9", 80, "caf\xc3\xa9"},
        {"cut", std::string(100, 'x'), 10, "xxxxxxx..."},
        {"cut between a character's bytes", "abcdefg\xc3\xa9\xc3\xa9", 10, "abcdefg..."},
        {"only controls", "\n\t\r", 80, ""},
        {"exactly the bound", "0123456789", 10, "0123456789"},
    };
    for (const PeerTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = platform::ShownPeerText(c.text, c.bound);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), c.bound);
    }
    // The million line feeds at the end vanish before the length is judged, so the short text left
    // gets no dots. This call uses the default bound.
    const std::string flood = "Evil\x1b]0;x\x07" + std::string(1 << 20, '\n');
    EXPECT_EQ(platform::ShownPeerText(flood), "Evil ]0;x");
}

}  // namespace
