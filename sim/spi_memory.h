// The small SPI memory behind target 2 that keeps the device's calibration values: 256 bytes with
// one-byte addresses, erased to 0xFF, and the usual command set: 0x03 read, 0x06 write enable,
// 0x02 write, 0x05 read status (bit 0 write in progress, bit 1 write enabled). A write needs a
// write enable before it and keeps the memory busy for a few milliseconds; meanwhile the memory
// answers only status reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/process.h"
#include "sim/spi_bus.h"

namespace sim {

class SpiMemory : public SpiTarget {
public:
    static constexpr std::size_t kSize = 256;
    static constexpr std::uint8_t kRead = 0x03;
    static constexpr std::uint8_t kWriteEnable = 0x06;
    static constexpr std::uint8_t kWrite = 0x02;
    static constexpr std::uint8_t kReadStatus = 0x05;
    static constexpr std::uint8_t kStatusWriteInProgress = 0x01;
    static constexpr std::uint8_t kStatusWriteEnabled = 0x02;
    static constexpr std::uint32_t kWriteCycleMs = 5;

    std::vector<std::uint8_t> Transfer(const SpiFrame& frame) override;

    // Fault switches. A memory that drops write enables (a lost command) takes no write; a
    // write-protected one takes write enables but ignores writes; a stuck one reports a write in
    // progress for ever after its next write.
    void DropWriteEnables(bool drop);
    void WriteProtect(bool protect);
    void StickAfterNextWrite(bool stick);

    // Called after every write cycle that stored bytes (outside the memory's lock), e.g. to keep the
    // contents in a file. false: the write did not last (the file could not be written), and the
    // cells go back to what they held, as a memory's failed write leaves them.
    void OnWritten(std::function<bool()> listener);

    // For tests, and for contents kept elsewhere: the memory's cells, directly.
    std::vector<std::uint8_t> Peek(std::uint8_t address, std::size_t count) const;
    void Poke(std::uint8_t address, const std::vector<std::uint8_t>& bytes);

private:
    bool WriteInProgress() const;
    // Returns whether a write cycle stored bytes.
    bool Execute(const SpiFrame& frame, std::vector<std::uint8_t>& answer);

    mutable std::mutex mutex_;
    platform::ForkRenewal forkRenewal_{[this] { platform::RenewInPlace(mutex_); }};
    std::array<std::uint8_t, kSize> cells_ = Erased();
    bool writeEnabled_ = false;
    std::uint32_t busyUntil_ = 0;
    bool dropWriteEnables_ = false;
    bool writeProtected_ = false;
    bool stickAfterWrite_ = false;
    bool stuck_ = false;
    std::function<bool()> written_;

    static std::array<std::uint8_t, kSize> Erased() {
        std::array<std::uint8_t, kSize> cells;
        cells.fill(0xFF);
        return cells;
    }
};

}  // namespace sim
