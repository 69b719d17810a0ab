// The DSP module's command channel as the boot loader and the music commands use it: the exchange
// of one command frame in either exchange mode, the flush, and the module's busy bits. Callers hold
// the caller lock; each leaves the last error of its last transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessel/boot_frame.h"

namespace tessel {

// spiParamB of the module's commands: the boot monitor's queries, and its transfers and the
// commands that keep it busy.
constexpr std::uint16_t kQueryParamB = 100;
constexpr std::uint16_t kTransferParamB = 50;

// Room for any answer of the boot monitor but the file info.
constexpr std::size_t kAnswerBufferSize = 256;

// How one command is exchanged with the module.
enum class FlushBefore { Yes, No };

// Writes frame and reads answerLength bytes of the answer into answer (which the caller zeroed):
// with the read prefix the frame, a wait for the module and the "RD" transfer, otherwise (after a
// flush when asked) one transfer. True when every transfer went through; a frame that did not go
// out is not waited for. Whether the module confirmed is for the caller to read in the answer.
bool ExchangeCommand(const CommandFrame& frame, std::uint16_t spiParamB, std::uint8_t* answer,
                     std::uint32_t answerLength, FlushBefore flush = FlushBefore::Yes);
// Only writes the frame (mask 0 when asked): for commands whose answer comes later or never.
bool WriteCommand(const CommandFrame& frame, std::uint16_t spiParamB, bool maskZero);
// Reads an answer that the module prepared for an earlier frame: with the read prefix the "RD"
// transfer (after waiting for the module when asked), without it a transfer that sends nothing.
bool ReadAnswer(std::uint16_t spiParamB, std::uint8_t* answer, std::uint32_t answerLength,
                std::uint16_t gpioMask, bool waitForModule);

// Reads away answers the module still holds. Last error 0 when every transfer went through;
// without a connection nothing is sent (last error 6).
void FlushModule();

// A connection to send on; without one the last error says so (6).
bool ModuleConnected();
// The module holds an answer back: its busy bits in the device's last report, while the device is
// there to clear them.
bool ModuleBusy();
std::uint16_t ModuleBusyMask();

CommandFrame BootFrame(std::uint8_t command);
CommandFrame BootFrame(std::uint8_t command, std::uint16_t word);

// A command that the module confirms by echoing its byte; traces traceBytes of an answer that
// does not (none for 0).
bool Confirmed(const std::uint8_t* answer, std::uint8_t command, std::size_t traceBytes);
// The end of a command the module confirms by its answer: 1 with last error 0, or 0 with the
// reason (the failed transfer's, else no answer).
std::int32_t ConfirmedResult(bool confirmed);

}  // namespace tessel
