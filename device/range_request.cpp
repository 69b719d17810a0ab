/*
 * Composes the pin word in memory from a reported word and a request: it masks the report, sets
 * the fixed and flagged bits, then replaces the range bits if the code is known.
 */
#include "device/range_request.h"

namespace brindle {
namespace {

// The range setting for a known range code; false for any other code.
bool RangeSetting(std::uint16_t rangeCode, std::uint16_t* setting) {
    switch (rangeCode) {
    case 1: *setting = 0; return true;
    case 4: *setting = 1; return true;
    case 16: *setting = 2; return true;
    case 64: *setting = 3; return true;
    default: return false;
    }
}

}  // namespace

std::uint16_t ComposePinWord(std::uint16_t reported, const RangeRequest& request) {
    using namespace pin_word;
    // Bits 8-15 of the report are dropped here, so a zero flag clears its bit even if the device
    // reported it set.
    std::uint16_t word = static_cast<std::uint16_t>(reported & (kKeptBits | kRangeBits));
    word |= kFixedOn;
    if (request.bit10 != 0) word |= kBit10;
    if (request.bit14 != 0) word |= kBit14;
    std::uint16_t setting = 0;
    // Reported 0x00F0 with code 16 and both flags zero gives 0x11F2.
    if (RangeSetting(request.rangeCode, &setting))
        word = static_cast<std::uint16_t>((word & ~kRangeBits) | setting);
    return word;
}

}  // namespace brindle
