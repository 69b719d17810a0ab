// What the dialog makes of the texts an operator types or pastes: offsets as whole numbers,
// levels as decimal numbers, and the fields of a pasted table. Each conversion reads like the C
// library's own (leading blanks, a sign, digits, stop at the first other character, no digits
// give 0) but stays defined for every input: numbers too large saturate instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brindle {

// A whole number, saturated to the 32-bit range: "12abc" is 12, "" is 0, "4294968530" is
// 2147483647 (never 1234).
std::int32_t ParseOffsetText(const char* text);

// A decimal number with optional fraction and exponent, as a float: "500.2 mV" is 500.2, "0x1F4"
// is 0 (hexadecimal is not a level), "" is 0. Values beyond the float range are clamped to it.
float ParseLevelText(const char* text);

// The first maxTokens runs of non-blank characters of text, whatever blanks (space, tab, CR, LF,
// vertical tab, form feed) separate them.
std::vector<std::string> SplitFields(const char* text, std::size_t maxTokens);

}  // namespace brindle
