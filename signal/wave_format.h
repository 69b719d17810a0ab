// How integer samples are laid out: rate, channel count and bytes per sample, and the value range
// that follows from the sample width.
#pragma once

#include <cstdint>

// A plain record, copied by value.
struct TWaveFormat {
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint16_t bytesPerSample;
    std::uint16_t bitsPerSample;
    std::int32_t maxValue;
    std::int32_t minValue;
    std::int32_t zeroValue;

    static constexpr std::uint32_t kDefaultSampleRate = 48000;
    static constexpr std::uint16_t kDefaultChannels = 1;
    static constexpr std::uint16_t kDefaultBytesPerSample = 2;
    static constexpr std::uint16_t kMaxChannels = 2;
    static constexpr std::uint16_t kMaxBytesPerSample = 4;

    TWaveFormat(std::uint32_t sampleRate, std::uint16_t channels, std::uint16_t bytesPerSample);

    // Normalises the arguments (0 rate → 48000; 0 or more than 2 channels → 1; 0 or more than 4
    // bytes → 2) and derives the range of a sample from its width.
    void Set(std::uint32_t sampleRate, std::uint16_t channels, std::uint16_t bytesPerSample);

    // 24-bit samples are packed two's complement in the low three bytes of a word: bit 23 is the
    // sign. Other widths pass unchanged.
    std::int32_t UnpackSample(std::uint32_t raw) const;
    std::uint32_t PackSample(std::int32_t value) const;
};
