// Everything goes through SPI transfers: a command is one transfer; its answer is fetched with a
// second transfer that sends "RD" (read prefix on) or read in the same transfer (read prefix off).
// The module lowers the bits of the busy mask in the GPIO input word while an answer waits for the
// host.
#include "tessel/boot_channel.h"

#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "tessel/connection.h"
#include "tessel/last_error.h"
#include "tessel/operations.h"
#include "tessel/protocol.h"

namespace tessel {

namespace {

// The flush: 16 bytes, then up to 60 two-byte reads while an answer waits.
constexpr std::size_t kFlushBlock = 16;
constexpr std::uint32_t kFlushShortRead = 2;
constexpr int kFlushDrainLimit = 60;
constexpr std::uint32_t kFlushPauseMs = 100;
constexpr int kFlushControlFlag = 1;
constexpr std::uint8_t kReadPrefix[] = {'R', 'D'};

std::uint16_t Target() { return SpiChannel().target.load(); }
bool ReadPrefix() { return SpiChannel().readPrefixEnabled.load(); }

// The module lowers its busy bits when an answer is ready; it gets kModuleAnswerWaitMs.
void WaitForAnswerReady() {
    const std::uint32_t start = platform::GetTickCount();
    while (ModuleBusy() && platform::GetTickCount() - start < kModuleAnswerWaitMs)
        platform::YieldProcessor();
}

}  // namespace

std::uint16_t ModuleBusyMask() { return SpiChannel().busyMask.load(); }

// The busy bits are the device's last report: only worth waiting on while the device is there.
// Read from the device state, not through GetGPIOIn, which would change the last error between a
// transfer and the failure it explains.
bool ModuleBusy() { return DeviceReachable() && (State().gpioInWord.load() & ModuleBusyMask()) != 0; }

bool ModuleConnected() { return GuardConnection() != nullptr; }

CommandFrame BootFrame(std::uint8_t command) { return CommandFrame(kBootFamily, command); }

CommandFrame BootFrame(std::uint8_t command, std::uint16_t word) {
    CommandFrame frame(kBootFamily, command);
    frame.AddWord(word);
    return frame;
}

bool Confirmed(const std::uint8_t* answer, std::uint8_t command, std::size_t traceBytes) {
    if (AnswerEcho(answer) == command) return true;
    if (traceBytes != 0) TraceCommandBytes(command, command, module_answer::kEcho, answer, traceBytes);
    return false;
}

std::int32_t ConfirmedResult(bool confirmed) {
    if (confirmed) return Succeed(1);
    FailWithNoAnswer();
    return 0;
}

bool ExchangeCommand(const CommandFrame& frame, std::uint16_t spiParamB, std::uint8_t* answer,
                     std::uint32_t answerLength, FlushBefore flush) {
    if (ReadPrefix()) {
        // The write-then-read exchange, except that a frame the device did not take is not
        // waited for: no answer can come.
        if (TransferSpi(Target(), ModuleBusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(), frame.size(),
                        answer, 0) == 0)
            return false;
        return answerLength == 0 || ReadAnswer(spiParamB, answer, answerLength, ModuleBusyMask(), true);
    }
    if (flush == FlushBefore::Yes) FlushModule();
    return TransferSpi(Target(), ModuleBusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(), frame.size(),
                       answer, answerLength) != 0;
}

bool WriteCommand(const CommandFrame& frame, std::uint16_t spiParamB, bool maskZero) {
    return TransferSpi(Target(), maskZero ? 0 : ModuleBusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(),
                       frame.size(), nullptr, 0) != 0;
}

bool ReadAnswer(std::uint16_t spiParamB, std::uint8_t* answer, std::uint32_t answerLength,
                std::uint16_t gpioMask, bool waitForModule) {
    if (ReadPrefix()) {
        if (waitForModule) WaitForAnswerReady();
        return TransferSpi(Target(), gpioMask, 0, kChannelSpiParamA, spiParamB, kReadPrefix, sizeof kReadPrefix,
                           answer, answerLength) != 0;
    }
    return TransferSpi(Target(), gpioMask, 0, kChannelSpiParamA, spiParamB, nullptr, 0, answer, answerLength) != 0;
}

void FlushModule() {
    if (!ModuleConnected()) return;
    platform::Sleep(kFlushPauseMs);
    std::uint8_t block[kFlushBlock] = {};
    if (ReadPrefix()) std::memcpy(block, kReadPrefix, sizeof kReadPrefix);
    std::uint8_t scratch[kFlushBlock] = {};
    if (TransferSpi(Target(), 0, kFlushControlFlag, kChannelSpiParamA, kQueryParamB, block, kFlushBlock, scratch,
                    kFlushBlock) == 0)
        return;
    // While the module lowers its busy bits it still holds answers: read them away, as long as the
    // reads go through.
    for (int read = 0; read < kFlushDrainLimit && !ModuleBusy(); ++read)
        if (TransferSpi(Target(), 0, kFlushControlFlag, kChannelSpiParamA, kQueryParamB, block, kFlushShortRead,
                        scratch, kFlushShortRead) == 0)
            return;
    Succeed();
}

}  // namespace tessel
