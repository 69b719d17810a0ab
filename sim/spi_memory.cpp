/*
 * Answers SPI transfers from an array of cells and models the write cycle as a tick deadline,
 * without a timer or thread. Transfer prepares the answer and deals with the listener, while
 * Execute interprets the command and changes the state under the lock. A write takes effect only
 * if an earlier transfer enabled it.
 */
#include "sim/spi_memory.h"

#include "platform/clock.h"

namespace sim {

// The signed difference survives a wrap of the tick counter: with busyUntil_ at 3 and the tick at
// 0xFFFFFFFE it is 5, so still busy.
bool SpiMemory::WriteInProgress() const {
    return stuck_ || static_cast<std::int32_t>(busyUntil_ - platform::GetTickCount()) > 0;
}

std::vector<std::uint8_t> SpiMemory::Transfer(const SpiFrame& frame) {
    std::vector<std::uint8_t> answer(frame.rxLength, 0xFF);
    if (frame.tx.empty()) return answer;
    std::function<bool()> written;
    std::array<std::uint8_t, kSize> before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = cells_;
        if (Execute(frame, answer)) written = written_;
    }
    // Called unlocked so that the listener can use Peek, which takes the same mutex. On false only
    // the cells go back; the spent write enable and the busy time stay.
    if (written && !written()) {
        std::lock_guard<std::mutex> lock(mutex_);
        cells_ = before;
    }
    return answer;
}

// The caller holds mutex_ and passes a non-empty tx.
bool SpiMemory::Execute(const SpiFrame& frame, std::vector<std::uint8_t>& answer) {
    const std::uint8_t command = frame.tx[0];
    // Comes before the busy test so that a host can poll for the end of a cycle.
    if (command == kReadStatus) {
        std::uint8_t status = 0;
        if (WriteInProgress()) status |= kStatusWriteInProgress;
        if (writeEnabled_) status |= kStatusWriteEnabled;
        answer.assign(frame.rxLength, status);
        return false;
    }
    // During a write cycle the memory does not listen.
    if (WriteInProgress()) return false;
    bool stored = false;
    switch (command) {
    case kRead:
        // Addresses wrap: four bytes from 0xFE come from 0xFE, 0xFF, 0x00 and 0x01. Without an
        // address byte the answer stays 0xFF.
        if (frame.tx.size() >= 2)
            for (std::size_t i = 0; i < answer.size(); ++i)
                answer[i] = cells_[(frame.tx[1] + i) % kSize];
        break;
    case kWriteEnable:
        if (!dropWriteEnables_) writeEnabled_ = true;
        break;
    case kWrite:
        if (writeEnabled_ && frame.tx.size() >= 2) {
            // One write cycle stores the whole transfer.
            if (!writeProtected_) {
                for (std::size_t i = 2; i < frame.tx.size(); ++i)
                    cells_[(frame.tx[1] + i - 2) % kSize] = frame.tx[i];
                stored = frame.tx.size() > 2;
            }
            // A protected write, or one without data, still spends the enable and starts a cycle,
            // but stored stays false and no listener is called.
            writeEnabled_ = false;
            busyUntil_ = platform::GetTickCount() + kWriteCycleMs;
            if (stickAfterWrite_) stuck_ = true;
        }
        break;
    default:
        break;
    }
    return stored;
}

void SpiMemory::OnWritten(std::function<bool()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = std::move(listener);
}

void SpiMemory::DropWriteEnables(bool drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropWriteEnables_ = drop;
}

void SpiMemory::WriteProtect(bool protect) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeProtected_ = protect;
}

void SpiMemory::StickAfterNextWrite(bool stick) {
    std::lock_guard<std::mutex> lock(mutex_);
    stickAfterWrite_ = stick;
    if (!stick) stuck_ = false;
}

std::vector<std::uint8_t> SpiMemory::Peek(std::uint8_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = cells_[(address + i) % kSize];
    return bytes;
}

// Ignores protection and the busy state and calls no listener, so loading kept contents does not
// trigger another save.
void SpiMemory::Poke(std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < bytes.size(); ++i) cells_[(address + i) % kSize] = bytes[i];
}

}  // namespace sim
