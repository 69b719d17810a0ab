// The two offsets in the device's memory, as a calibration reads and stores them: both numbers or
// a failure (a failed read is never taken for a stored 0), and a store that counts only when the
// device reads back what it was meant to keep.
#pragma once

#include <cstdint>

#include "device/daq_device.h"

namespace calibration {

struct OffsetPair {
    std::int32_t left = 0;
    std::int32_t right = 0;
};
inline bool operator==(const OffsetPair& a, const OffsetPair& b) {
    return a.left == b.left && a.right == b.right;
}

// Both stored offsets; false when there is no connection or either read got no answer.
bool ReadStoredOffsets(brindle::CDaqDevice& daq, OffsetPair* offsets);

// What the memory keeps for these offsets (an offset beyond the record's limit is kept as 0).
OffsetPair StoredFormOf(const OffsetPair& offsets);

enum class StoreResult {
    kStored,         // written, and read back as StoredFormOf(offsets)
    kNotConnected,   // no device: nothing was sent
    kNotReadBack,    // a write failed or the words read back differ (asLeft says what is there)
};

// Writes both offsets (two seconds apart, as the memory wants) and reads them back into asLeft
// (left as it was when the read-back itself failed).
StoreResult StoreOffsets(brindle::CDaqDevice& daq, const OffsetPair& offsets, OffsetPair* asLeft,
                         bool* readBack);

}  // namespace calibration
