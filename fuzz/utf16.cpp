// The UTF-16 helpers that every text crossing the library's interface goes through.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string wide = fuzzing::Utf16Text(data, size);
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    platform::Utf16ToUtf8(wide);
    platform::Utf8ToUtf16(narrow);
    platform::Widen(narrow);
    if (platform::Utf16LengthBounded(wide.c_str(), 7) > 7) __builtin_trap();
    const char16_t* end = nullptr;
    // The first byte picks a base from 0 to 36, and empty input uses 10. Base 1 is not a valid
    // radix, so a byte such as 38 (38 % 37 = 1) is passed as base 0.
    const int base = size > 0 ? data[0] % 37 : 10;
    platform::Utf16ToULong(wide.c_str(), &end, base == 1 ? 0 : base);
    if (end < wide.c_str() || end > wide.c_str() + wide.size()) __builtin_trap();
    char16_t small[5];
    const std::size_t copied = platform::CopyTruncated(small, sizeof small / sizeof small[0], wide);
    // Five units hold at most four copied ones and the terminator, which must follow the last one
    // copied.
    if (copied > 4 || small[copied] != 0) __builtin_trap();
    char narrowSmall[3];
    platform::CopyTruncated(narrowSmall, sizeof narrowSmall, narrow);
    return 0;
}
