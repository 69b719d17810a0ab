#include "calibration/stored_offsets.h"

#include "device/offset_record.h"

namespace calibration {
namespace {

bool ReadStoredOffset(brindle::CDaqDevice& daq, std::int32_t channel, std::int32_t* offset) {
    std::uint8_t address = 0;
    if (!daq.IsConnected() || !brindle::offset_record::ChannelAddress(channel, &address)) return false;
    std::int32_t word = 0;
    if (!daq.ReadSpiWord(address, &word)) return false;
    *offset = brindle::offset_record::OffsetFromStoredWord(word);
    return true;
}

}  // namespace

bool ReadStoredOffsets(brindle::CDaqDevice& daq, OffsetPair* offsets) {
    OffsetPair read;
    if (!ReadStoredOffset(daq, 0, &read.left) || !ReadStoredOffset(daq, 1, &read.right)) return false;
    *offsets = read;
    return true;
}

OffsetPair StoredFormOf(const OffsetPair& offsets) {
    return {brindle::offset_record::StoredWordForOffset(offsets.left),
            brindle::offset_record::StoredWordForOffset(offsets.right)};
}

StoreResult StoreOffsets(brindle::CDaqDevice& daq, const OffsetPair& offsets, OffsetPair* asLeft,
                         bool* readBack) {
    *readBack = false;
    if (!daq.IsConnected()) return StoreResult::kNotConnected;
    const bool saved = daq.SaveOffsets(offsets.left, offsets.right);
    // What is there now, whatever the writes reported: the record keeps it as found.
    *readBack = ReadStoredOffsets(daq, asLeft);
    if (!saved || !*readBack || !(*asLeft == StoredFormOf(offsets))) return StoreResult::kNotReadBack;
    return StoreResult::kStored;
}

}  // namespace calibration
