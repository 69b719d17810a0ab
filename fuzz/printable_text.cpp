// Names as a certificate prints them: any bytes give valid UTF-8 without control characters, and
// text that already is stays as it is.
#include <cstdint>
#include <string>

#include "certificate/printable_text.h"
#include "platform/text_safety.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string printable = certificate::PrintableText(text);
    if (!platform::IsValidUtf8(printable)) __builtin_trap();
    for (unsigned char c : printable)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    if (certificate::PrintableText(printable) != printable) __builtin_trap();
    bool plain = platform::IsValidUtf8(text);
    for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
    if (plain && printable != text) __builtin_trap();
    return 0;
}
