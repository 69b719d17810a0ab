// What the dialog makes of the texts an operator types or pastes: offsets as whole numbers,
// levels as decimal numbers, and the fields of a pasted table. An offset reads like the C
// library's atol (leading blanks, a sign, digits, stop at the first other character, no digits
// give 0); a level is a number only when the whole text is one. Both stay defined for every input:
// numbers too large saturate instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// A whole number, saturated to the 32-bit range: "12abc" is 12, "" is 0, "4294968530" is
// 2147483647 (never 1234).
std::int32_t ParseOffsetText(const char* text);

// A decimal number with optional fraction and exponent, as a float, read with a decimal point or
// with the user's decimal separator (localeDecimal: "," in German), whichever the text has: the
// whole text, blanks around it aside, must be the number, else it is none ("500.2 mV", "500,3"
// with a point's locale, "1,000.5", "0x1F4", "inf" and "" are none). Values beyond the float range
// are clamped to it.
std::optional<float> ParseLevelText(const char* text, std::string_view localeDecimal = ".");

// The first maxTokens runs of non-blank characters of text, whatever blanks (space, tab, CR, LF,
// vertical tab, form feed) separate them.
std::vector<std::string> SplitFields(const char* text, std::size_t maxTokens);

}  // namespace brindle
