#include "sim/audio_signal.h"

#include <algorithm>

namespace sim {
namespace {

// The period of a channel's fractional offset, in frames.
constexpr std::uint64_t kFractionPeriod = 1000;
// Spreads the channels' noise sequences apart.
constexpr std::uint32_t kChannelSeedStep = 977;

}  // namespace

ChannelSignalSource::ChannelSignalSource(const AudioChannelSignal& signal,
                                         const AudioDisturbance& disturbance, std::uint32_t seed,
                                         std::int32_t channel)
    : signal_(signal),
      disturbance_(disturbance),
      noiseState_(seed + kChannelSeedStep * static_cast<std::uint32_t>(channel)) {}

std::int32_t ChannelSignalSource::Next(std::uint64_t frame) {
    noiseState_ = noiseState_ * 1664525u + 1013904223u;
    std::int64_t value = signal_.offset;
    if (signal_.noise > 0) {
        const std::uint32_t span = 2u * static_cast<std::uint32_t>(signal_.noise) + 1u;
        value += static_cast<std::int64_t>((noiseState_ >> 8) % span) - signal_.noise;
    }
    if (static_cast<std::int64_t>(frame % kFractionPeriod) < signal_.thousandths) ++value;
    const AudioDisturbance& d = disturbance_;
    if (d.frames != 0 && frame >= d.startFrame && frame < std::uint64_t{d.startFrame} + d.frames)
        value += d.step;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kSmallest24, kLargest24));
}

namespace {
constexpr std::int32_t kUnitOffsetStep = 1000;
}  // namespace

AudioChannelSignal UnitSignal(unsigned unit, unsigned channel) {
    AudioChannelSignal signal = channel == 0 ? kDefaultLeftSignal : kDefaultRightSignal;
    const std::int32_t further = kUnitOffsetStep * static_cast<std::int32_t>(unit > 0 ? unit - 1 : 0);
    signal.offset += channel == 0 ? -further : further;
    return signal;
}

}  // namespace sim
