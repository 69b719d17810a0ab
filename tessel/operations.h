// What the device operations share with the DSP module's command channel: the library-wide
// settings of that channel and the write-then-read exchange on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tessel {

// Settings of the SPI command channel to the DSP module; library-wide, kept across connections.
struct SpiChannelSettings {
    std::atomic<std::uint16_t> target{2};
    // Bits of the GPIO input word that are set while the module has no answer ready.
    std::atomic<std::uint16_t> busyMask{2};
    // Answers are fetched with a separate transfer that sends "RD".
    std::atomic<bool> readPrefixEnabled{true};
};

SpiChannelSettings& SpiChannel();

// Limits of a transfer: what one response can carry, and what fits the output report behind each
// payload's data offset.
constexpr std::size_t kMaxSpiResponse = 485;
// How long the channel waits for the module's busy bits before it fetches the answer anyway.
constexpr std::uint32_t kModuleAnswerWaitMs = 3000;
constexpr std::uint16_t kChannelSpiParamA = 3;

// One SPI transfer, as WriteSPIEx makes it for a caller that holds the caller lock: arguments
// checked, the frame sent and, when rxLength is not 0, the answer read into rxData. 1 with last
// error 0, or 0 with the transfer's reason in the last error.
std::int32_t TransferSpi(std::uint16_t target, std::uint16_t gpioMask, std::int32_t controlFlag,
                         std::uint16_t spiParamA, std::uint16_t spiParamB, const std::uint8_t* txData,
                         std::uint32_t txLength, std::uint8_t* rxData, std::uint32_t rxLength);

// One command exchange on the SPI command channel: the command (when txLength is not 0), then,
// when an answer is wanted, a wait for the module and a transfer sending "RD" that reads it. The
// last error is that of the last transfer.
void WriteReadSPI(std::uint16_t target, std::uint16_t busyMask, std::uint16_t unusedA,
                  std::uint16_t unusedB, std::uint16_t spiParamB, const std::uint8_t* txData,
                  std::uint32_t txLength, std::uint8_t* rxData, std::uint32_t rxLength);

// Waits while any bit of mask is set in the GPIO input word, at most kModuleAnswerWaitMs.
void WaitForModuleAnswer(std::uint16_t mask);

}  // namespace tessel
