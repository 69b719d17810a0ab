// UTF-8 / UTF-16 conversion and the C string helpers the device library needs on UTF-16 text.
// Written by hand: the wide-character functions of the C library work on wchar_t, which is 32 bits
// on Linux.
#include "platform/utf16.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Above U+FFFF, the 20 bits left after subtracting 0x10000 are split between two surrogates:
// U+1F600 leaves 0xF600, which gives D83D and DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Does not reject surrogates: D800 takes the three-byte branch and becomes ED A0 80.
// Utf16ToUtf8Choosing decides whether one may get here.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// INT_MAX is above every base, so the digit loop in Utf16ToULong stops at any other character, the
// terminating zero included.
int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return INT_MAX;
}

}  // namespace

// Ill-formed input never fails the call; it becomes U+FFFD. minimum is the smallest value that
// needs a sequence of that length, which exposes overlong forms: C0 80 decodes to 0, below 0x80,
// and gives one U+FFFD for both bytes.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t c;
        char32_t minimum;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // used counts the lead byte as well, so a whole sequence ends with used at extra + 1.
        std::size_t used = 1;
        while (used <= static_cast<std::size_t>(extra) && i + used < text.size() &&
               (static_cast<unsigned char>(text[i + used]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + used]) & 0x3F);
            ++used;
        }
        // A truncated sequence replaces only what was consumed; the next byte starts afresh.
        const bool complete = used == static_cast<std::size_t>(extra) + 1;
        if (!complete || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        AppendUtf16(out, c);
        i += used;
    }
    return out;
}

namespace {

std::string Utf16ToUtf8Choosing(std::u16string_view text, bool keepLoneSurrogates) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The reverse of the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then passes over the low surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF && !keepLoneSurrogates) {
            c = kReplacement;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToUtf8Choosing(text, false); }

// Different lone surrogates stay distinct in the result, but it is then not well-formed UTF-8:
// Utf8ToUtf16 reads such a sequence back as U+FFFD, not as the surrogate.
std::string Utf16ToUtf8KeepingLoneSurrogates(std::u16string_view text) {
    return Utf16ToUtf8Choosing(text, true);
}

// Each byte becomes the code unit of the same value, with no UTF-8 decoding: E9 gives U+00E9. The
// cast to unsigned char keeps bytes from 80 up from being sign-extended.
std::u16string Widen(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    return out;
}

std::size_t Utf16Length(const char16_t* text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != u'\0') ++n;
    return n;
}

// max is tested before the read, so text needs no terminator within its first max units.
std::size_t Utf16LengthBounded(const char16_t* text, std::size_t max) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (n < max && text[n] != u'\0') ++n;
    return n;
}

// capacity counts the terminator and the result does not: capacity 4 with "hello" stores "hel" and
// a zero, and returns 3. A result equal to source.size() means nothing was cut, except that a null
// or zero-sized destination also gives 0 and is left untouched.
std::size_t CopyTruncated(char16_t* destination, std::size_t capacity,
                          std::u16string_view source) {
    if (destination == nullptr || capacity == 0) return 0;
    const std::size_t n = source.size() < capacity - 1 ? source.size() : capacity - 1;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(destination, source.data(), n * sizeof(char16_t));
    destination[n] = u'\0';
    return n;
}

std::size_t CopyTruncated(char* destination, std::size_t capacity, std::string_view source) {
    if (destination == nullptr || capacity == 0) return 0;
    const std::size_t n = source.size() < capacity - 1 ? source.size() : capacity - 1;
    if (n != 0) std::memcpy(destination, source.data(), n);
    destination[n] = '\0';
    return n;
}

// Works like strtoul on zero-terminated UTF-16. *end is set to text first, so a bad base or a text
// without digits reports that nothing was consumed.
unsigned long Utf16ToULong(const char16_t* text, const char16_t** end, int base) {
    if (end != nullptr) *end = text;
    if (text == nullptr || base < 0 || base == 1 || base > 36) return 0;
    const char16_t* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    // "0x" belongs to the number only when a hex digit follows; otherwise the "0" alone is read.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // For base 0 the prefix decides: "0x1F" is 31, "017" is octal 15, "19" is decimal.
        base = p[0] == u'0' ? 8 : 10;
    }
    // Lets the loop detect overflow before multiplying. With a 32-bit unsigned long and base 10,
    // limit is 429496729 and lastDigit is 5, so 4294967295 passes and 4294967296 does not.
    const unsigned long limit = ULONG_MAX / static_cast<unsigned long>(base);
    const unsigned long lastDigit = ULONG_MAX % static_cast<unsigned long>(base);
    unsigned long value = 0;
    bool overflow = false;
    const char16_t* digits = p;
    // Goes on after an overflow so that *end lands behind the whole number; value merely wraps,
    // which is defined for unsigned types.
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        const auto digit = static_cast<unsigned long>(d);
        if (value > limit || (value == limit && digit > lastDigit)) overflow = true;
        value = value * static_cast<unsigned long>(base) + digit;
    }
    if (p == digits) return 0;
    if (end != nullptr) *end = p;
    // Tested before the sign, so an overflowing number gives ULONG_MAX with or without a minus.
    // "-1" gives the same value by unsigned negation.
    if (overflow) return ULONG_MAX;
    return negative ? 0ul - value : value;
}

// format and its arguments are 8-bit, and each byte of the result becomes one UTF-16 unit through
// Widen. A formatting error gives an empty string.
std::u16string FormatUtf16(const char* format, ...) {
    std::vector<char> buffer(256);
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (needed >= 0 && static_cast<std::size_t>(needed) >= buffer.size()) {
        // vsnprintf's count leaves out the terminator: 255 characters fit the first buffer, 256
        // need a resize to 257.
        buffer.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
    }
    va_end(again);
    if (needed < 0) return std::u16string();
    return Widen(std::string_view(buffer.data(), static_cast<std::size_t>(needed)));
}

}  // namespace platform
