// The two DC offsets in the device's SPI memory: raw memory commands through the library's SPI
// transfer, with the record's validity rules on top.
#include "device/call_scope.h"
#include "device/daq_device.h"
#include "device/offset_record.h"
#include "device/tessel_calls.h"
#include "platform/clock.h"

namespace brindle {
namespace {

using namespace offset_record;

bool MemoryTransfer(std::uint16_t spiParamB, const std::uint8_t* tx, std::uint32_t txLength,
                    std::uint8_t* rx, std::uint32_t rxLength) {
    return tessel_calls::WriteSPIEx(kTarget, kGpioMask, kControlFlag, kSpiParamA, spiParamB, tx,
                                    txLength, rx, rxLength);
}

bool SendCommandByte(std::uint8_t command, std::uint8_t* answer) {
    return MemoryTransfer(kSpiParamBCommand, &command, 1, answer, answer != nullptr ? 1 : 0);
}

}  // namespace

bool CDaqDevice::ReadSpiWord(std::uint8_t address, std::int32_t* value) {
    CallScope scope(*this);
    std::uint8_t received[kWordSize] = {};
    const ReadTransfer transfer = MakeReadTransfer(address);
    if (!MemoryTransfer(kSpiParamBData, transfer.data(), transfer.size(), received, sizeof received))
        return false;
    *value = WordFromBytes(received);
    return true;
}

// The memory reports a write in progress until its write cycle ends. A device that stops
// answering ends the wait with a failed status read; one that stays busy, with the time limit.
bool CDaqDevice::WaitWhileWriting() {
    const std::uint32_t start = platform::GetTickCount();
    for (;;) {
        std::uint8_t status = 0;
        if (!SendCommandByte(kReadStatus, &status)) return false;
        if ((status & kStatusWriteInProgress) == 0) return true;
        if (platform::GetTickCount() - start >= kWriteCycleLimitMs) return false;
    }
}

// A write counts only when the memory holds the word afterwards: a lost write enable or a memory
// that ignored the write would otherwise pass for success.
bool CDaqDevice::WriteSpiWord(std::uint8_t address, std::int32_t value) {
    CallScope scope(*this);
    const WriteTransfer transfer = MakeWriteTransfer(address, value);
    if (!SendCommandByte(kWriteEnable, nullptr)) return false;
    if (!MemoryTransfer(kSpiParamBData, transfer.data(), transfer.size(), nullptr, 0)) return false;
    if (!WaitWhileWriting()) return false;
    std::int32_t stored = 0;
    return ReadSpiWord(address, &stored) && stored == value;
}

std::int32_t CDaqDevice::ReadOffset(std::int32_t channel) {
    CallScope scope(*this);
    if (!m_bConnected) return 0;
    std::uint8_t address = 0;
    if (!ChannelAddress(channel, &address)) return 0;
    std::int32_t word = 0;
    if (!ReadSpiWord(address, &word)) return 0;
    return OffsetFromStoredWord(word);
}

// Both words are always written, two seconds apart, whatever became of the first.
bool CDaqDevice::SaveOffsets(std::int32_t left, std::int32_t right,
                             const std::function<void()>& betweenWords) {
    CallScope scope(*this);
    if (!m_bConnected) return false;
    const bool leftSaved = WriteSpiWord(kLeftAddress, StoredWordForOffset(left));
    if (betweenWords) betweenWords();
    platform::Sleep(kOffsetWritePauseMs);
    const bool rightSaved = WriteSpiWord(kRightAddress, StoredWordForOffset(right));
    return leftSaved && rightSaved;
}

}  // namespace brindle
