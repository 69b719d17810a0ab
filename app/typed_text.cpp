/*
 * Turns operator text into numbers or fields by walking a zero-terminated string with one pointer
 * that moves only forward. The three parsers share the blank and digit tests, which are written
 * out here so that the process locale cannot change them. The offset parser accumulates its digits
 * directly, while the level parser first rewrites the text into a plain form and leaves the
 * arithmetic to from_chars. They keep no state between calls, and each accepts a null text.
 */
#include "app/typed_text.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace brindle {
namespace {

// The C locale's blanks, as the standard conversions skip them.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Stops at the terminating zero too, since zero is not a blank.
const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

}  // namespace

std::int32_t ParseOffsetText(const char* text) {
    if (text == nullptr) return 0;
    const char* p = SkipBlanks(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Accumulated as a magnitude that stops growing past the 32-bit range.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    // Capping at 2147483648 on each digit keeps the next step, at most 21474836489, well inside 64
    // bits however long the text is.
    for (; IsDigit(*p); ++p) magnitude = std::min(magnitude * 10 + (*p - '0'), kLimit);
    // The cap is one above the largest positive value, so "-2147483648" survives exactly; the
    // positive branch takes that one off again.
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min(magnitude, kLimit - 1));
}

std::optional<float> ParseLevelText(const char* text, std::string_view localeDecimal) {
    if (text == nullptr) return std::nullopt;
    // An empty separator would match everywhere with length 0 and hide a decimal point in the
    // text.
    if (localeDecimal.empty()) localeDecimal = ".";
    const char* p = SkipBlanks(text);
    // The number as the C locale writes it, for a conversion that reads no locale.
    std::string number;
    if (*p == '-' || *p == '+') number += *p++;
    // Shared by the digits before and after the separator: ".5" and "5." are numbers, "." alone is
    // not.
    bool any = false;
    for (; IsDigit(*p); ++p, any = true) number += *p;
    // The length test keeps the view from reading past the terminating zero.
    const std::size_t separator = std::strlen(p) >= localeDecimal.size() &&
                                          std::string_view(p, localeDecimal.size()) == localeDecimal
                                      ? localeDecimal.size()
                                      : (*p == '.' ? 1 : 0);
    if (separator != 0) {
        p += separator;
        number += '.';
        for (; IsDigit(*p); ++p, any = true) number += *p;
    }
    if (!any) return std::nullopt;
    int exponentSign = 1;
    if (*p == 'e' || *p == 'E') {
        number += *p++;
        if (*p == '-' || *p == '+') {
            exponentSign = *p == '-' ? -1 : 1;
            number += *p++;
        }
        if (!IsDigit(*p)) return std::nullopt;
        for (; IsDigit(*p); ++p) number += *p;
    }
    if (*SkipBlanks(p) != '\0') return std::nullopt;
    double value = 0.0;
    // from_chars accepts a leading minus but no plus.
    const char* begin = number.c_str() + (number[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, number.c_str() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Beyond a double: the largest value outward, nothing inward.
        value = exponentSign > 0 ? static_cast<double>(FLT_MAX) : 0.0;
        if (number[0] == '-') value = -value;
    } else if (error != std::errc() || end != number.c_str() + number.size()) {
        return std::nullopt;
    }
    // Clamped while still a double, because converting an out-of-range double to float is
    // undefined: 1e300 gives FLT_MAX.
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX),
                                         static_cast<double>(FLT_MAX)));
}

std::vector<std::string> SplitFields(const char* text, std::size_t maxTokens) {
    std::vector<std::string> fields;
    if (text == nullptr) return fields;
    const char* p = text;
    // A run of blanks counts as one separator, so "a\t\tb" gives two fields, never an empty one
    // between them.
    while (fields.size() < maxTokens) {
        p = SkipBlanks(p);
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && !IsBlank(*p)) ++p;
        fields.emplace_back(start, p);
    }
    return fields;
}

}  // namespace brindle
