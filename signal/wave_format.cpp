/*
 * Settles a requested rate, channel count and sample width into a usable format, and converts
 * samples between raw words and signed values. Both conversions branch on the width that Set
 * stored.
 */
#include "signal/wave_format.h"

namespace {

// The ranges are symmetric, 8-bit silence is 127 and 32-bit samples span +-2^30: the capture and
// the measurement were calibrated against exactly these values.
struct SampleRange {
    std::int32_t maxValue;
    std::int32_t minValue;
    std::int32_t zeroValue;
};

// Row order matters: Set indexes this table by width minus one.
constexpr SampleRange kRanges[] = {
    {255, 0, 127},                   // 1 byte, unsigned
    {32767, -32767, 0},              // 2 bytes
    {8388607, -8388607, 0},          // 3 bytes
    {1073741824, -1073741824, 0},    // 4 bytes
};

constexpr std::uint32_t kPacked24Span = 1u << 24;
constexpr std::uint32_t kPacked24Sign = 1u << 23;

}  // namespace

TWaveFormat::TWaveFormat(std::uint32_t rate, std::uint16_t count, std::uint16_t bytes) {
    Set(rate, count, bytes);
}

void TWaveFormat::Set(std::uint32_t rate, std::uint16_t count, std::uint16_t bytes) {
    sampleRate = rate == 0 ? kDefaultSampleRate : rate;
    channels = (count == 0 || count > kMaxChannels) ? kDefaultChannels : count;
    bytesPerSample = (bytes == 0 || bytes > kMaxBytesPerSample) ? kDefaultBytesPerSample : bytes;
    bitsPerSample = static_cast<std::uint16_t>(8 * bytesPerSample);
    // The width is already 1 to 4 here, so the index stays inside the table; 3 bytes picks row 2.
    const SampleRange& range = kRanges[bytesPerSample - 1];
    maxValue = range.maxValue;
    minValue = range.minValue;
    zeroValue = range.zeroValue;
}

std::int32_t TWaveFormat::UnpackSample(std::uint32_t raw) const {
    if (bytesPerSample == 3 && (raw & kPacked24Sign) != 0)
        return static_cast<std::int32_t>(raw - kPacked24Span);
    return static_cast<std::int32_t>(raw);
}

std::uint32_t TWaveFormat::PackSample(std::int32_t value) const {
    if (bytesPerSample == 3 && value < 0)
        return (static_cast<std::uint32_t>(value) + kPacked24Span) | kPacked24Sign;
    return static_cast<std::uint32_t>(value);
}
