/*
 * Reduces text to a bounded form for display. ShownPeerText walks it one character at a time,
 * turns each ASCII or C1 control into a space, merges runs of spaces, and when room runs out
 * removes whole characters until the ellipsis fits. With maxBytes 5, "abcdef" becomes "ab...".
 */
#include "platform/shown_text.h"

namespace platform {
namespace {

constexpr char kEllipsis[] = "...";
constexpr std::size_t kEllipsisBytes = sizeof kEllipsis - 1;

bool IsAsciiControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A C1 control (U+0080..U+009F) as UTF-8: C2 80..C2 9F.
bool IsC1Control(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// Bytes of the UTF-8 character that starts with lead (1 for a byte that starts none).
std::size_t CharacterBytes(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string ShownPeerText(std::string_view text, std::size_t maxBytes) {
    std::string shown;
    bool cut = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        std::size_t bytes = CharacterBytes(c);
        // A lead byte whose sequence would run past the end counts as one byte, so at cannot pass
        // text.size().
        if (at + bytes > text.size()) bytes = 1;
        const bool control = IsAsciiControl(c) || IsC1Control(text, at);
        const std::string_view piece = control ? std::string_view(" ") : text.substr(at, bytes);
        at += bytes;
        // Skipped before the size test, so leading and repeated spaces use no room: "a\t\n b"
        // becomes "a b".
        if (piece == " " && (shown.empty() || shown.back() == ' ')) continue;
        if (shown.size() + piece.size() > maxBytes) {
            cut = true;
            break;
        }
        shown += piece;
    }
    if (cut) {
        // Room for the mark, at a character's boundary.
        while (!shown.empty() && shown.size() + kEllipsisBytes > maxBytes) {
            // Steps back over continuation bytes (80..BF) to the lead byte, so the erase takes the
            // whole character.
            std::size_t last = shown.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(shown[last]) & 0xC0) == 0x80) --last;
            shown.erase(last);
        }
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    if (cut && maxBytes >= kEllipsisBytes) shown += kEllipsis;
    return shown;
}

}  // namespace platform
