#include "signal/wave_data.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/global_memory.h"
#include "ui/cursor.h"

namespace {

// Sample memory is one locked block of the global heap, shareable as the audio drivers expect.
constexpr std::uint32_t kSampleMemoryFlags =
    platform::kGmemMoveable | platform::kGmemZeroInit | platform::kGmemDdeShare;

// Samples travel through a 32-bit word, and every byte count of the buffer is a 32-bit number.
constexpr std::uint16_t kMaxBytesPerSample = 4;

// The buffer's size in bytes, or nothing when the format's samples do not fit a 32-bit word or
// the block would not fit 32-bit byte counts.
bool StorageBytes(const TWaveFormat& format, std::uint32_t frames, std::uint32_t* bytes) {
    if (format.bytesPerSample > kMaxBytesPerSample) return false;
    const std::uint64_t total = std::uint64_t{format.bytesPerSample} * format.channels * frames;
    if (total > UINT32_MAX) return false;
    *bytes = static_cast<std::uint32_t>(total);
    return true;
}

}  // namespace

TWaveData::TWaveData(std::uint32_t lengthFrames, const TWaveFormat& waveFormat)
    : format(waveFormat) {
    std::uint32_t bytes = 0;
    if (lengthFrames == 0 || !StorageBytes(format, lengthFrames, &bytes)) return;
    ui::WaitCursor waitCursor;
    platform::GlobalHandle block = platform::GlobalAlloc(kSampleMemoryFlags, bytes);
    if (block == nullptr) return;
    data = static_cast<std::uint8_t*>(platform::GlobalLock(block));
    if (data == nullptr) {
        platform::GlobalFree(block);
        return;
    }
    length = lengthFrames;
}

TWaveData::~TWaveData() {
    if (data == nullptr) return;
    platform::GlobalHandle block = platform::GlobalHandleOf(data);
    platform::GlobalUnlock(block);
    platform::GlobalFree(block);
}

std::uint32_t TWaveData::FramesToBytes(std::uint32_t frames) const {
    return static_cast<std::uint32_t>(format.bytesPerSample) * format.channels * frames;
}

std::uint32_t TWaveData::BytesToFrames(std::uint32_t bytes) const {
    if (format.channels == 0 || format.bytesPerSample == 0) return 0;
    return bytes / format.channels / format.bytesPerSample;
}

std::size_t TWaveData::SampleOffset(std::uint32_t index, std::uint32_t channel) const {
    if (format.channels == 1) channel = 0;
    return (std::size_t{index} * format.channels + channel) * format.bytesPerSample;
}

float TWaveData::GetSample(std::uint32_t index, std::uint32_t channel) const {
    const float silence = static_cast<float>(format.zeroValue);
    if (data == nullptr || index > length - 1) return silence;
    std::uint32_t raw = 0;
    std::memcpy(&raw, data + SampleOffset(index, channel), format.bytesPerSample);
    if (format.bytesPerSample <= 2) return static_cast<float>(static_cast<std::int16_t>(raw & 0xFFFF));
    return static_cast<float>(format.UnpackSample(raw)) - silence;
}

bool TWaveData::SetSample(std::int32_t value, std::uint32_t index, std::uint32_t channel) {
    if (data == nullptr || index >= length) return false;
    if (format.channels == 1) channel = 0;
    if (format.bytesPerSample == 1 && std::abs(static_cast<std::int64_t>(value)) > 255) return false;
    const std::uint32_t word = format.bytesPerSample <= 2 ? static_cast<std::uint32_t>(value)
                                                          : format.PackSample(value);
    // Little-endian host: the low bytes of the word are the sample's bytes.
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    std::memcpy(data + SampleOffset(index, channel), bytes, format.bytesPerSample);
    if (channel == 0) position.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool TWaveData::AppendBytes(const void* source, std::uint32_t byteCount) {
    if (source == nullptr || data == nullptr) return false;
    const std::uint32_t at = GetPosition();
    // A recorder that set a position past the end leaves no room rather than a wrapped count.
    const std::uint32_t room = at < length ? length - at : 0;
    const std::uint32_t frames = std::min(BytesToFrames(byteCount), room);
    if (frames != 0) std::memcpy(data + FramesToBytes(at), source, FramesToBytes(frames));
    AdvancePosition(frames);
    return true;
}

std::uint8_t* TWaveData::FramesAt(std::uint32_t first, std::uint32_t count) {
    if (data == nullptr || first > length || count > length - first) return nullptr;
    return data + FramesToBytes(first);
}

void TWaveData::CountWrittenFrames(std::uint32_t count) {
    // One writer: a load and a store, no locked add.
    position.store(position.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

std::uint32_t TWaveData::AdvancePosition(std::uint32_t frames) {
    const std::uint32_t advanced = std::min(GetPosition() + frames, length);
    SetPosition(advanced);
    return advanced;
}

void TWaveData::SetPosition(std::uint32_t frame) { position.store(frame, std::memory_order_release); }

std::uint32_t TWaveData::SecondsToIndex(float seconds) const {
    const float rate = static_cast<float>(static_cast<double>(format.sampleRate));
    const float product = rate * seconds;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(product));
}

double TWaveData::FramesToSeconds(std::uint32_t frames) const {
    if (format.sampleRate == 0) return 0.0;
    return static_cast<double>(frames) / static_cast<double>(format.sampleRate);
}

float TWaveData::GetRecordedSeconds() const { return static_cast<float>(FramesToSeconds(GetPosition())); }
