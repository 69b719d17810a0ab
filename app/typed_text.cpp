#include "app/typed_text.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <limits>

namespace brindle {
namespace {

// The C locale's blanks, as the standard conversions skip them.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
    for (; IsDigit(*p); ++p) magnitude = std::min(magnitude * 10 + (*p - '0'), kLimit);
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return static_cast<std::int32_t>(std::min(magnitude, kLimit - 1));
}

float ParseLevelText(const char* text) {
    if (text == nullptr) return 0.0f;
    const char* p = SkipBlanks(text);
    const char* number = p;
    if (*p == '-' || *p == '+') ++p;
    // Only a decimal number: digits with an optional point and fraction, then an optional
    // exponent. Hexadecimal ("0x1F4" reads as 0), infinities and NaNs never match.
    const char* digits = p;
    while (IsDigit(*p)) ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (IsDigit(*p)) ++p;
        any = any || p != fraction;
    }
    if (!any) return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '-' || *exponent == '+') ++exponent;
        if (IsDigit(*exponent)) {
            p = exponent;
            while (IsDigit(*p)) ++p;
        }
    }
    // The matched text alone goes to the conversion, which rounds it exactly and gives the
    // largest value or 0 for what is beyond a double.
    const std::string matched(number, p);
    const double value = std::strtod(matched.c_str(), nullptr);
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX),
                                         static_cast<double>(FLT_MAX)));
}

std::vector<std::string> SplitFields(const char* text, std::size_t maxTokens) {
    std::vector<std::string> fields;
    if (text == nullptr) return fields;
    const char* p = text;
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
