// A request for the device's input range and the 16-bit pin word it becomes. The pin word switches
// the analogue inputs: bits 0-1 select the range, bits 8-15 are forced or set from the request's
// flags, bits 2-7 keep what the device reports.
#pragma once

#include <cstdint>

namespace brindle {

// Six bytes, passed, cached and compared as a whole.
struct RangeRequest {
    std::uint16_t rangeCode = 0;      // 1, 4, 16, 64: range settings 0-3; others keep bits 0-1
    std::uint8_t bit10 = 0;           // non-zero sets pin bit 10
    std::uint8_t bit14 = 0;           // non-zero sets pin bit 14
    std::uint8_t suspendOnExit = 0;   // 1: suspend and boot the device when the program ends
    std::uint8_t spare = 0;           // takes part in the comparison only
};
static_assert(sizeof(RangeRequest) == 6, "the request is six bytes");

inline bool operator==(const RangeRequest& a, const RangeRequest& b) {
    return a.rangeCode == b.rangeCode && a.bit10 == b.bit10 && a.bit14 == b.bit14 &&
           a.suspendOnExit == b.suspendOnExit && a.spare == b.spare;
}
inline bool operator!=(const RangeRequest& a, const RangeRequest& b) { return !(a == b); }

namespace pin_word {

constexpr std::uint16_t kRangeBits = 0x0003;
constexpr std::uint16_t kFixedOn = 0x1100;    // bits 8 and 12
constexpr std::uint16_t kBit10 = 0x0400;
constexpr std::uint16_t kBit14 = 0x4000;
constexpr std::uint16_t kKeptBits = 0x00FC;   // bits 2-7: as the device reports them
// A range code that no request uses: the cache's value while nothing is applied.
constexpr std::uint16_t kNoRangeCode = 9999;

}  // namespace pin_word

// The word written for a request on top of the pin word the device reported.
std::uint16_t ComposePinWord(std::uint16_t reported, const RangeRequest& request);

}  // namespace brindle
