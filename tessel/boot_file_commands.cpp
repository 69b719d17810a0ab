/*
 * Runs the boot monitor's file commands and turns each answer into 1 or 0 with a last error. A
 * command checks its arguments and the connection, builds a frame that carries the file's number,
 * and exchanges it through the boot channel. Except for running the program and reading a
 * checksum, success is judged by the echoed command byte and not by the transfer result, so answer
 * buffers start zeroed. Formatting and checksums write the frame and read the answer separately,
 * because the module may stay busy in between. Closing and naming are tried a second time when the
 * first answer does not confirm.
 */
#include "tessel/boot_file_commands.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/utf16.h"
#include "tessel/boot_channel.h"
#include "tessel/boot_file_table.h"
#include "tessel/last_error.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

// Answer bytes read per command.
constexpr std::uint32_t kChecksumAnswer = module_answer::kChecksumLength;
// These are the lengths requested from the module, not buffer sizes; each must stay within
// kAnswerBufferSize.
constexpr std::uint32_t kSetTypeAnswer = 14;
constexpr std::uint32_t kFileCommandAnswer = 12;   // erase, allocate
constexpr std::uint32_t kLongCommandAnswer = 22;   // format, close, naming
constexpr std::uint32_t kShortAnswer = 8;          // commit

constexpr std::uint16_t kBootImageNumber = TESSEL_BOOT_IMAGE_CLOSE;
constexpr std::uint8_t kNamingWordCount = 0x3F;
constexpr std::uint32_t kFormatLimitSeconds = 60;
constexpr std::uint32_t kSecondMs = 1000;
constexpr std::uint32_t kClosePauseMs = 2000;
// Together with the poll pause this allows 30 x 100 ms, about 3 seconds, before the checksum is
// read anyway.
constexpr int kChecksumBusyPolls = 30;
constexpr std::uint32_t kChecksumPollMs = 100;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

// The file commands name one of the files; any other index would name the boot image or another
// file on the wire, so it is refused before anything is sent.
bool ValidFileIndex(std::uint32_t index) {
    // The index is unsigned, so a negative value passed by a caller arrives as a very large number
    // and is refused here as well.
    if (index < TESSEL_MAX_FILES) return true;
    Refuse();
    return false;
}

// Closing and checksums take a file's index or the boot image's number.
bool ValidFileOrBootImage(std::uint32_t index) {
    if (index < TESSEL_MAX_FILES || index == kBootImageNumber) return true;
    Refuse();
    return false;
}

// On the wire a file is named by its number, index + 1; the boot image by 300.
std::uint16_t FileNumber(std::uint32_t index) {
    // Index 0 becomes 1 and index 4 becomes 5, while 300 stays 300 instead of becoming 301. The
    // narrowing loses nothing because the callers validate the index first.
    return index == kBootImageNumber ? kBootImageNumber : static_cast<std::uint16_t>(index + 1);
}

}  // namespace

std::int32_t EraseFile(std::uint32_t index) {
    // The order decides which reason is reported: a bad index is refused before the connection is
    // looked at.
    if (!ValidFileIndex(index) || !ModuleConnected()) return 0;
    std::uint8_t answer[kAnswerBufferSize] = {};
    // The result is not needed: after a failed transfer the zeroed buffer holds no echo, and
    // ConfirmedResult then keeps the transfer's reason.
    ExchangeCommand(BootFrame(BootEraseFile, FileNumber(index)), kQueryParamB, answer, kFileCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootEraseFile, 0));
}

std::int32_t AllocateFile(std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    if (!ValidFileIndex(index)) return 0;
    if (!ValidSectorRange(start, end)) return Refuse(0);
    if (!ModuleConnected()) return 0;
    CommandFrame frame = BootFrame(BootAllocateFile, FileNumber(index));
    frame.AddWord(static_cast<std::uint16_t>(SectorOf(start)));
    // The second word is a length, not an end. With start in sector 5 and end in sector 9 the
    // frame carries 5 and 4, so the end sector itself is not part of the file.
    frame.AddWord(static_cast<std::uint16_t>(SectorOf(end) - SectorOf(start)));
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kFileCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootAllocateFile, 0));
}

std::int32_t FormatFile(std::uint32_t index) {
    if (!ValidFileIndex(index) || !ModuleConnected()) return 0;
    // Answers left from earlier commands are read away first; otherwise the read after the erase
    // could fetch one of them.
    FlushModule();
    std::uint8_t answer[kAnswerBufferSize] = {};
    Debug(u"Send SPI Command: BOOT\\x30\\x01\\x00\\x01\n");
    if (!WriteCommand(BootFrame(BootFormatFile, FileNumber(index)), kTransferParamB, true)) return 0;
    // Erasing the sectors takes the module a while; it keeps its busy bits up meanwhile.
    std::uint32_t seconds = 0;
    // The state is looked at once a second, so an erase of 2.5 seconds is logged as 3. ModuleBusy
    // also turns false when the device goes away, which ends the wait early. Reaching the limit is
    // not a failure in itself: the answer is still read and decides.
    while (ModuleBusy() && seconds < kFormatLimitSeconds) {
        platform::Sleep(kSecondMs);
        ++seconds;
    }
    Debug(platform::FormatUtf16("Format took %u seconds...\n", static_cast<unsigned>(seconds)));
    ReadAnswer(kTransferParamB, answer, kLongCommandAnswer, ModuleBusyMask(), true);
    return ConfirmedResult(Confirmed(answer, BootFormatFile, kLongCommandAnswer));
}

std::int32_t FormatBootFile(std::uint32_t identifier) {
    if (identifier > kLargestWord) return Refuse(0);
    if (!ModuleConnected()) return 0;
    FlushModule();
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(BootFrame(BootFormatBootFile, static_cast<std::uint16_t>(identifier)), kTransferParamB,
                    answer, kLongCommandAnswer, FlushBefore::No);
    return ConfirmedResult(Confirmed(answer, BootFormatBootFile, kLongCommandAnswer));
}

std::int32_t CloseFile(std::uint32_t index) {
    if (!ValidFileOrBootImage(index) || !ModuleConnected()) return 0;
    FlushModule();
    // The pause gives late answers time to appear, and the second flush reads them away. A close
    // therefore takes more than 2 seconds even when all goes well.
    platform::Sleep(kClosePauseMs);
    FlushModule();
    std::uint8_t answer[kAnswerBufferSize] = {};
    const CommandFrame frame = BootFrame(BootCloseFile, FileNumber(index));
    Debug(u"Send SPI Command: BOOT\\x32\\x01\\x00\\x01\n");
    ExchangeCommand(frame, kTransferParamB, answer, kLongCommandAnswer, FlushBefore::No);
    if (Confirmed(answer, BootCloseFile, 0)) return Succeed(1);
    // The first miss is not traced; only an answer that fails this second try is.
    ExchangeCommand(frame, kTransferParamB, answer, kLongCommandAnswer, FlushBefore::No);
    return ConfirmedResult(Confirmed(answer, BootCloseFile, kLongCommandAnswer));
}

std::int32_t SetFileType(std::uint32_t index, std::uint16_t type) {
    if (!ValidFileIndex(index) || !ModuleConnected()) return 0;
    CommandFrame frame = BootFrame(BootSetFileType, FileNumber(index));
    frame.AddWord(type);
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kSetTypeAnswer);
    return ConfirmedResult(Confirmed(answer, BootSetFileType, kSetTypeAnswer));
}

std::int32_t CommitFiles() {
    if (!ModuleConnected()) return 0;
    std::uint8_t answer[kAnswerBufferSize] = {};
    // The frame has no file number: the commit is not tied to one file.
    ExchangeCommand(BootFrame(BootCommit), kQueryParamB, answer, kShortAnswer);
    return ConfirmedResult(Confirmed(answer, BootCommit, kShortAnswer));
}

std::int32_t RunProgram() {
    if (!ModuleConnected()) return 0;
    // The module starts its program and answers nothing: done once the frame went out.
    if (!ExchangeCommand(BootFrame(BootRun), kQueryParamB, nullptr, 0)) return 0;
    return Succeed(1);
}

std::int32_t SetFileNameDate(std::uint32_t index, const char16_t* name, double date) {
    // The cache has one entry per file: anything else is no file.
    if (!ValidFileIndex(index) || !ModuleConnected()) return 0;
    // The block is built from the merged cache entry and not from the arguments, so a null name or
    // an unused date still sends the values already known.
    const FileEntry entry = NameCachedEntry(index, name, date);
    // The modified date comes before the created date here; both are doubles, so swapping them
    // would compile unnoticed.
    const NameDateBlock block = EncodeNameDateBlock(entry.name, entry.modified, entry.created);
    CommandFrame frame = BootFrame(BootSetFileNameDate, FileNumber(index));
    // The word count is set by hand because the block is added as raw bytes and not word by word.
    frame.SetWordCount(kNamingWordCount);
    frame.AddBytes(block.data(), block.size());
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kLongCommandAnswer);
    if (Confirmed(answer, BootSetFileNameDate, 0)) return Succeed(1);
    // Clears what the first try left, so that only a new answer can confirm the second.
    std::memset(answer, 0, sizeof answer);
    ExchangeCommand(frame, kQueryParamB, answer, kLongCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootSetFileNameDate, 0));
}

std::uint16_t ModuleChecksum(std::uint32_t index) {
    if (!ValidFileOrBootImage(index) || !ModuleConnected()) return 0;
    std::uint16_t sum = 0;
    // On false the reason is already in the last error, so the 0 is returned without touching it.
    return ReadModuleChecksum(index, &sum) ? Succeed(sum) : 0;
}

bool ReadModuleChecksum(std::uint32_t index, std::uint16_t* sum) {
    std::uint8_t answer[kAnswerBufferSize] = {};
    Debug(u"Send SPI Command: BOOT\\x29\\x01\\x00\\x01\n");
    if (!WriteCommand(BootFrame(BootChecksum, FileNumber(index)), kTransferParamB, true)) return false;
    for (int poll = 0; poll < kChecksumBusyPolls && ModuleBusy(); ++poll) platform::Sleep(kChecksumPollMs);
    // The loop above has done the waiting, so the read asks for none and uses mask 0.
    const bool read = ReadAnswer(kTransferParamB, answer, kChecksumAnswer, 0, false);
    if (read && DecodeChecksum(answer, sum)) return true;
    // Covers both a failed read and an answer that does not decode; a failed transfer keeps its
    // own reason.
    FailWithNoAnswer();
    return false;
}

}  // namespace tessel
