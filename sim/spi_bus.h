// The device's SPI pass-through: the firmware clocks a host's transfer out to one of the targets
// behind it and hands back the bytes read.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// One transfer as the host staged it.
struct SpiFrame {
    std::uint16_t controlWord = 0;
    std::uint16_t paramA = 0;
    std::uint16_t paramB = 0;
    std::uint16_t target = 0;
    std::uint16_t gpioMask = 0;
    std::uint16_t rxLength = 0;
    std::vector<std::uint8_t> tx;
};

// Something on the SPI bus: answers a transfer with exactly frame.rxLength bytes.
class SpiTarget {
public:
    virtual ~SpiTarget() = default;
    virtual std::vector<std::uint8_t> Transfer(const SpiFrame& frame) = 0;
};

}  // namespace sim
