/*
 * Converts between channels or offsets and the memory's bytes, keeping no state. Callers send the
 * transfers themselves. The same magnitude limit applies to storing and reading.
 */
#include "device/offset_record.h"

#include "platform/byte_order.h"

namespace brindle {
namespace offset_record {
namespace {

// Written so that the most negative word is compared, never negated.
bool WithinLimit(std::int32_t value) { return value >= -kMagnitudeLimit && value <= kMagnitudeLimit; }

}  // namespace

ReadTransfer MakeReadTransfer(std::uint8_t address) { return {kRead, address}; }

WriteTransfer MakeWriteTransfer(std::uint8_t address, std::int32_t value) {
    // The last four bytes start as zero; address 42 with value 12 becomes 02 2A 0C 00 00 00.
    WriteTransfer transfer = {kWrite, address};
    platform::WriteLe32(transfer.data() + kWordOffset, static_cast<std::uint32_t>(value));
    return transfer;
}

std::int32_t WordFromBytes(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(platform::ReadLe32(bytes));
}

bool ChannelAddress(std::int32_t channel, std::uint8_t* address) {
    if (channel == 0) *address = kLeftAddress;
    else if (channel == 1) *address = kRightAddress;
    else return false;
    return true;
}

std::int32_t OffsetFromStoredWord(std::int32_t word) {
    // The erased word -1 lies within the limit, so the range test alone would accept it.
    return word != kErasedWord && WithinLimit(word) ? word : 0;
}

std::int32_t StoredWordForOffset(std::int32_t offset) { return WithinLimit(offset) ? offset : 0; }

}  // namespace offset_record
}  // namespace brindle
