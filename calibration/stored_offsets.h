// The two offsets in the device's memory, as a calibration reads and stores them: both numbers or
// a failure (a failed read is never taken for a stored 0), and a store that counts only when the
// device reads back what it was meant to keep.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What the memory makes of one offset, known before anything is written.
enum class OffsetFit {
    kKept,         // kept as it is
    kKeptAsZero,   // -1: the memory reads its erased mark (-1) as 0, so 0 is what it keeps
    kBeyondLimit,  // a magnitude above the record's limit: the memory would keep 0
};
OffsetFit FitOf(std::int32_t offset);

// What the memory keeps for these offsets, and what a store writes and must read back (-1 and
// an offset beyond the record's limit are kept as 0).
OffsetPair StoredFormOf(const OffsetPair& offsets);

// An offset as it is typed: a whole signed 32-bit decimal number, an optional '+' and nothing
// before or after it.
bool ParseOffset(std::string_view text, std::int32_t* value);

// How a caller names the two channels in what it prints (the command line's LEFT and RIGHT).
struct ChannelNames {
    const char* left = "left";
    const char* right = "right";
};

// Why a pair is not stored, known before anything is sent: the first offset whose magnitude the
// memory cannot keep, as the line that refuses it ("left 83887 cannot be stored: ..."). A store
// that asks for such a value would otherwise leave 0 where a real offset was meant.
std::optional<std::string> StoreRefusal(const OffsetPair& offsets, const ChannelNames& names = {});

// What a store says about an offset the memory keeps otherwise than asked (-1, its erased mark,
// which reads as 0, so 0 is stored); "" when there is nothing to say.
std::string StoreNote(const OffsetPair& offsets, const ChannelNames& names = {});

enum class StoreResult {
    kStored,         // written, and read back as StoredFormOf(offsets)
    kNotConnected,   // no device: nothing was sent
    kNotReadBack,    // a write failed or the words read back differ (asLeft says what is there)
};

// Writes the stored form of both offsets (two seconds apart, as the memory wants) and reads them
// back into asLeft (left as it was when the read-back itself failed). betweenWords, when given,
// runs after the first word is written and before the second.
StoreResult StoreOffsets(brindle::CDaqDevice& daq, const OffsetPair& offsets, OffsetPair* asLeft,
                         bool* readBack, const std::function<void()>& betweenWords = {});

}  // namespace calibration
