/*
 * Turns escaped UTF-16 command text into raw bytes, and prints a command and its answer bytes as
 * one hex line on the debug output. The two functions share no state and need no call order. Each
 * stops at its buffer's limit, so long input is cut short.
 */
#include "tessel/protocol.h"

#include <cstdio>

#include "platform/debug_output.h"
#include "platform/utf16.h"

namespace tessel {

namespace {

constexpr std::size_t kMaxDecodedBytes = kCommandBufferSize - 1;
constexpr std::size_t kTraceLineSize = 1024;

}  // namespace

std::size_t DecodeCommandString(std::uint8_t* out, const char16_t* text) {
    std::size_t count = 0;
    if (text == nullptr) return 0;
    auto emit = [&](std::uint8_t byte) {
        if (out != nullptr) out[count] = byte;
        ++count;
    };
    const char16_t* p = text;
    while (*p != 0) {
        // The limit holds only when writing; a counting call can return more than 511.
        if (out != nullptr && count >= kMaxDecodedBytes) break;
        if (*p != u'\\') {
            emit(static_cast<std::uint8_t>(*p++));
            continue;
        }
        const char16_t next = p[1];
        if (next == u'n') {
            emit(0x0A);
            p += 2;
        } else if (next == u'r') {
            emit(0x0D);
            p += 2;
        } else if (next == u'x' && p[2] != 0 && p[3] != 0) {
            // Two characters must follow the x, so the text's end is never passed. \x0B gives the
            // single byte 0x0B; \x00 gives a 0 inside the result, so callers need the returned
            // count to know the length.
            const char16_t digits[3] = {p[2], p[3], 0};
            emit(static_cast<std::uint8_t>(platform::Utf16ToULong(digits, nullptr, 16)));
            p += 4;
        } else {
            // Not an escape: the backslash stands for itself, the next character on its own.
            emit(0x5C);
            p += 1;
        }
    }
    if (out != nullptr) out[count] = 0;
    return count;
}

void TraceCommandBytes(std::uint8_t command, unsigned wanted, int index,
                       const std::uint8_t* bytes, std::size_t count) {
    char line[kTraceLineSize];
    int used = std::snprintf(line, sizeof line, "Command: 0x%02X :: Want: 0x%02X@%d  :: ", command,
                             wanted, index);
    std::size_t length = used < 0 ? 0 : static_cast<std::size_t>(used);
    constexpr std::size_t kByteText = 5;  // "0xNN "
    constexpr std::size_t kLineEnd = 3;   // "\r\n" and the terminator
    for (std::size_t i = 0; bytes != nullptr && i < count; ++i) {
        // Keeps room for the line end: the last entry can start at 1016, as 1016 + 5 + 3 = 1024.
        if (length + kByteText + kLineEnd > sizeof line) break;
        std::snprintf(line + length, sizeof line - length, "0x%02X ", bytes[i]);
        length += kByteText;
    }
    std::snprintf(line + length, sizeof line - length, "\r\n");
    platform::DebugOutput(platform::Widen(line));
}

}  // namespace tessel
