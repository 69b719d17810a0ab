// The simulated Trevalon-200's input signal, shared by its two audio paths (the ASIO driver and the
// ALSA plugin): per channel a DC offset with even noise, a fractional part in thousandths and an
// optional step over a window of frames, in 24-bit units.
#pragma once

#include <cstdint>

namespace sim {

// A channel's signal in 24-bit units: a constant offset plus noise spread evenly over
// [-noise, +noise]. A fraction of a step comes from thousandths: that many frames of every 1000
// carry one step more, so the mean over any whole thousand frames is offset + thousandths/1000
// (-0.6 is an offset of -1 with 400 thousandths).
struct AudioChannelSignal {
    std::int32_t offset = 0;
    std::int32_t noise = 0;
    std::int32_t thousandths = 0;
};

// A step added to every input for frames [startFrame, startFrame + frames) of the stream.
struct AudioDisturbance {
    std::uint32_t startFrame = 0;
    std::uint32_t frames = 0;
    std::int32_t step = 0;
};

// The device's inputs as they leave the factory: left and right offsets with their noise.
constexpr AudioChannelSignal kDefaultLeftSignal{-1200, 40, 0};
constexpr AudioChannelSignal kDefaultRightSignal{3400, 40, 0};
constexpr std::uint32_t kDefaultNoiseSeed = 0x2027;
// The rates the device's converters run at.
constexpr std::uint32_t kDeviceRates[] = {4000, 6000, 8000, 12000, 24000, 48000, 96000, 192000};

// The offsets of a simulated station's unit n (sim/station.h): unit 1 as the device leaves the
// factory (-1200, 3400), each further unit 1000 further out on both (unit 2: -2200 and 4400,
// unit 3: -3200 and 5400, ...), with the same noise. channel 0 is left, 1 right.
AudioChannelSignal UnitSignal(unsigned unit, unsigned channel);

constexpr std::int32_t kLargest24 = 8388607;
constexpr std::int32_t kSmallest24 = -8388608;

// One input channel's samples, frame by frame. The noise sequence depends on the seed and the
// channel number only, so both audio paths give the same samples for the same settings.
class ChannelSignalSource {
public:
    ChannelSignalSource() = default;
    ChannelSignalSource(const AudioChannelSignal& signal, const AudioDisturbance& disturbance,
                        std::uint32_t seed, std::int32_t channel);

    // The sample of the given stream frame, clamped to 24 bits. Frames are asked for in order.
    std::int32_t Next(std::uint64_t frame);
    // Bits below the converter's resolution for the sample just made (the low byte of a 32-bit
    // container), which a host must drop.
    std::uint8_t BelowResolution() const { return static_cast<std::uint8_t>(noiseState_ >> 24); }

private:
    AudioChannelSignal signal_;
    AudioDisturbance disturbance_;
    std::uint32_t noiseState_ = 0;
};

}  // namespace sim
