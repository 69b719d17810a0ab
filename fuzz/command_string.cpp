// The DSP module's escaped command texts ("BOOT\x0B\x00") turned into bytes.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "tessel/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzzing::Utf16Text(data, size);
    std::uint8_t out[tessel::kCommandBufferSize];
    const std::size_t written = tessel::DecodeCommandString(out, text.c_str());
    // A null destination asks for the count alone, which the written length may not exceed.
    const std::size_t counted = tessel::DecodeCommandString(nullptr, text.c_str());
    // The size test comes first, so out[written] is read only at a valid index, where the
    // terminator must stand.
    if (written >= tessel::kCommandBufferSize || out[written] != 0) __builtin_trap();
    if (written > counted) __builtin_trap();
    return 0;
}
