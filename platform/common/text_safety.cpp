/*
 * Checks UTF-8 and rewrites strings for display, for spreadsheet cells or to fit a byte limit.
 * ReadSequence is the shared step: IsValidUtf8, WithReplacementCharacters, EscapeControlCharacters
 * and CutToLength advance by the length it reports, which is at least 1 even for ill-formed bytes,
 * so their loops always move on. They differ in what an invalid run leads to: rejection, a
 * replacement character, escapes, or the bytes kept as they are. NeutraliseSpreadsheetCell looks
 * at the first byte alone and decodes nothing.
 */
#include "platform/text_safety.h"

#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kCutMark = "\xE2\x80\xA6";

// Unicode's table of well-formed byte sequences: the range of the second byte depends on the
// first (this excludes overlongs, surrogates and code points above U+10FFFF); later bytes are
// 80..BF.
struct SequenceShape {
    std::size_t length;  // 0: the byte never starts a sequence
    unsigned char secondLow;
    unsigned char secondHigh;
};

SequenceShape ShapeOf(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead < 0xC2) return {0, 0, 0};  // a continuation byte, or an overlong C0/C1
    if (lead < 0xE0) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // not the surrogates' ED A0..ED BF
    if (lead < 0xF0) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead < 0xF4) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // up to U+10FFFF
    return {0, 0, 0};
}

// How the bytes at position start read: a valid character's length, or (valid false) the length
// of the maximal ill-formed subpart there, at least 1.
struct Sequence {
    bool valid;
    std::size_t length;
};

// start must be below text.size(). The length stops before the first byte that does not fit, so
// the caller reads that byte again as a possible lead: E2 82 41 gives an invalid run of 2, then a
// valid 41.
Sequence ReadSequence(std::string_view text, std::size_t start) {
    const SequenceShape shape = ShapeOf(static_cast<unsigned char>(text[start]));
    if (shape.length == 0) return {false, 1};
    std::size_t used = 1;
    while (used < shape.length) {
        if (start + used >= text.size()) return {false, used};
        const unsigned char next = static_cast<unsigned char>(text[start + used]);
        const unsigned char low = used == 1 ? shape.secondLow : 0x80;
        const unsigned char high = used == 1 ? shape.secondHigh : 0xBF;
        if (next < low || next > high) return {false, used};
        ++used;
    }
    return {true, used};
}

// Expects one whole sequence that ReadSequence accepted, since the marker bits are masked off
// without a check. E2 80 AE gives 0x2 << 12 | 0x00 << 6 | 0x2E, which is U+202E.
char32_t DecodeValid(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
                   (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// Writes exactly four hex digits, so c must not exceed 0xFFFF; the highest value its caller passes
// is U+2069.
void AppendCodePointEscape(std::string& out, char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0x0F];
}

// Format characters that reorder or break the displayed line without being C0 or C1 controls.
bool IsLayoutControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void AppendC0Escape(std::string& out, unsigned char c) {
    switch (c) {
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case 0x1B: out += "\\e"; return;
        default: AppendByteEscape(out, c);
    }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = ReadSequence(text, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

// Each invalid run becomes one U+FFFD. E2 82 at the end of the text gives one, but ED A0 80 gives
// three: A0 is out of range after ED, and neither A0 nor 80 can start a sequence.
std::string WithReplacementCharacters(std::string_view text) {
    // Most text is ASCII: nothing to replace in it.
    bool ascii = true;
    for (const char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
    if (ascii) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = ReadSequence(text, i);
        if (sequence.valid)
            out.append(text.substr(i, sequence.length));
        else
            out.append(kReplacementCharacter);
        i += sequence.length;
    }
    return out;
}

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = ReadSequence(text, i);
        const std::string_view bytes = text.substr(i, sequence.length);
        i += sequence.length;
        if (!sequence.valid) {
            for (const char byte : bytes) AppendByteEscape(out, static_cast<unsigned char>(byte));
            continue;
        }
        const char32_t c = DecodeValid(bytes);
        if (c < 0x20)
            AppendC0Escape(out, static_cast<unsigned char>(c));
        else if (c == 0x7F)
            AppendByteEscape(out, 0x7F);
        else if ((c >= 0x80 && c <= 0x9F) || IsLayoutControl(c))
            AppendCodePointEscape(out, c);
        else
            out.append(bytes);
    }
    return out;
}

// A leading apostrophe makes a spreadsheet take the cell as text instead of a formula. Signed
// numbers get it too: "-5" becomes "'-5".
std::string NeutraliseSpreadsheetCell(std::string_view cell) {
    if (cell.empty()) return std::string();
    switch (cell.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        case '\r': return "'" + std::string(cell);
        default: return std::string(cell);
    }
}

std::string CutToLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The mark's 3 bytes count against the limit. Below 3 there is no mark, and all of maxBytes is
    // left for text.
    const std::size_t room = maxBytes >= kCutMark.size() ? maxBytes - kCutMark.size() : maxBytes;
    std::size_t kept = 0;
    // The text is longer than room here, so the break ends the loop. For "aéééé" (9 bytes) and
    // maxBytes 7, room is 4: kept goes to 1, then 3, and 5 is too far, so the result is 3 bytes
    // plus the mark.
    while (kept < text.size()) {
        const std::size_t next = kept + ReadSequence(text, kept).length;
        if (next > room) break;
        kept = next;
    }
    std::string out(text.substr(0, kept));
    if (maxBytes >= kCutMark.size()) out.append(kCutMark);
    return out;
}

}  // namespace platform
