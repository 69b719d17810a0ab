/*
 * Reads, checks and writes the pair of offsets in the device's memory. FitOf decides what becomes
 * of a single offset, and the stored form, the refusal and the note all follow from it, so they
 * cannot disagree. StoreOffsets writes the stored form and then judges success by reading both
 * words back. It does not refuse an offset beyond the limit but writes 0 for it, so a caller has
 * to ask StoreRefusal first.
 */
#include "calibration/stored_offsets.h"

#include <array>
#include <charconv>
#include <utility>

#include "device/offset_record.h"

namespace calibration {
namespace {

// Leaves *offset untouched on failure, so a caller must go by the return value and not by the
// number.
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
    // Filled locally so that a failed second read does not leave the caller with one new and one
    // old offset.
    OffsetPair read;
    if (!ReadStoredOffset(daq, 0, &read.left) || !ReadStoredOffset(daq, 1, &read.right)) return false;
    *offsets = read;
    return true;
}

// The erased mark is tested first, so -1 is reported as kept as zero whatever StoredWordForOffset
// makes of it. Any other offset is kept only if its stored word equals the offset itself.
OffsetFit FitOf(std::int32_t offset) {
    if (offset == brindle::offset_record::kErasedWord) return OffsetFit::kKeptAsZero;
    if (brindle::offset_record::StoredWordForOffset(offset) != offset) return OffsetFit::kBeyondLimit;
    return OffsetFit::kKept;
}

namespace {
std::int32_t StoredFormOf(std::int32_t offset) { return FitOf(offset) == OffsetFit::kKept ? offset : 0; }
}  // namespace

OffsetPair StoredFormOf(const OffsetPair& offsets) {
    return {StoredFormOf(offsets.left), StoredFormOf(offsets.right)};
}

bool ParseOffset(std::string_view text, std::int32_t* value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a minus but no plus, so the plus is skipped here; the first test keeps
    // an empty text from being dereferenced.
    if (first != last && *first == '+') ++first;
    std::int32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed);
    // end != last rejects trailing text such as "12a", and a number outside 32 bits comes back as
    // an error. *value is written only on success.
    if (error != std::errc() || end != last || first == last) return false;
    *value = parsed;
    return true;
}

namespace {
using NamedOffset = std::pair<const char*, std::int32_t>;
std::array<NamedOffset, 2> Named(const OffsetPair& offsets, const ChannelNames& names) {
    return {NamedOffset{names.left, offsets.left}, NamedOffset{names.right, offsets.right}};
}
}  // namespace

// Left is looked at before right, so with both beyond the limit only left is named.
std::optional<std::string> StoreRefusal(const OffsetPair& offsets, const ChannelNames& names) {
    for (const auto& [name, value] : Named(offsets, names)) {
        if (FitOf(value) == OffsetFit::kBeyondLimit)
            return std::string(name) + " " + std::to_string(value) +
                   " cannot be stored: the device keeps offsets of magnitude at most " +
                   std::to_string(brindle::offset_record::kMagnitudeLimit);
    }
    return std::nullopt;
}

std::string StoreNote(const OffsetPair& offsets, const ChannelNames& names) {
    std::string note;
    for (const auto& [name, value] : Named(offsets, names)) {
        if (FitOf(value) != OffsetFit::kKeptAsZero) continue;
        note += std::string(note.empty() ? "" : "; ") + name +
                " -1 stored as 0 (the memory reads its erased mark -1 as 0)";
    }
    return note;
}

// *readBack tells whether *asLeft was filled in by this call; it is cleared first so that the
// early return leaves it defined.
StoreResult StoreOffsets(brindle::CDaqDevice& daq, const OffsetPair& offsets, OffsetPair* asLeft,
                         bool* readBack, const std::function<void()>& betweenWords) {
    *readBack = false;
    if (!daq.IsConnected()) return StoreResult::kNotConnected;
    // The stored form is written: an erased mark written as -1 would read back as 0 anyway.
    const OffsetPair stored = StoredFormOf(offsets);
    const bool saved = daq.SaveOffsets(stored.left, stored.right, betweenWords);
    // What is there now, whatever the writes reported: the record keeps it as found.
    *readBack = ReadStoredOffsets(daq, asLeft);
    // A write reported as failed is not counted as stored even if the words read back match.
    if (!saved || !*readBack || !(*asLeft == stored)) return StoreResult::kNotReadBack;
    return StoreResult::kStored;
}

}  // namespace calibration
