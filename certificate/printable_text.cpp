/*
 * Copies text one UTF-8 sequence at a time: SequenceLength measures the sequence at an index, and
 * PrintableText appends it whole or puts the replacement character in its place.
 */
#include "certificate/printable_text.h"

#include <cstdint>

namespace certificate {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is none (overlong forms,
// surrogates and values above U+10FFFF are not well-formed).
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    std::uint32_t low = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) length = 2, low = 0x80, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, low = 0x800, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, low = 0x10000, value = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // low is the smallest value that needs this many bytes: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string PrintableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(text, i);
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // A refused byte costs one step, not the length its lead announced, so E2 82 before an A
        // gives two replacement characters and then the A.
        if (length == 0 || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace certificate
