// Turning a fuzzer's bytes into the inputs the parsers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Pairs of bytes as UTF-16 units (little-endian), ended by a terminator.
inline std::u16string Utf16Text(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return text;
}

}  // namespace fuzzing
