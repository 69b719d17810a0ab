// The music program on the DSP module: its "USER" commands (mute, line output, input source,
// filter, algorithm, stored item names, reset) and the echo test of the channel. The frames and the
// exchange are those of the boot monitor's commands.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/utf16.h"
#include "tessel/boot_channel.h"
#include "tessel/caller_lock.h"
#include "tessel/connection.h"
#include "tessel/last_error.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

constexpr std::uint16_t kMusicParamB = 50;
constexpr std::uint16_t kEchoParamB = 10;
constexpr std::uint16_t kNoAnswer = 0xFFFF;

constexpr std::uint32_t kValueAnswer = 10;
constexpr std::size_t kValueBufferSize = 20;
constexpr std::size_t kAnswerWord = module_answer::kPayload;

// The item name answer: one word not used, then the 128-byte name and date block.
constexpr std::uint32_t kItemAnswer = 136;
constexpr std::size_t kItemBufferSize = 256;
constexpr std::uint8_t kItemWordCount = 0x41;
constexpr std::size_t kItemBlock = module_answer::kPayload + 2;
constexpr std::uint32_t kItemPauseMs = 500;
constexpr std::uint32_t kLastItem = 0xFF;

constexpr std::size_t kEchoBufferSize = 512;
constexpr std::size_t kEchoShownBytes = 20;

// The values a command's parameter can take.
constexpr std::uint32_t kLastDigitValue = 9;
constexpr std::uint32_t kLastByteValue = 0xFF;

bool IsUserAnswer(const std::uint8_t* answer) {
    return std::memcmp(answer + module_answer::kFamily, kUserFamily, module_frame::kFamilyLength) == 0;
}


// The program's own answer to the command: its echo, and the word it carries. A refused command
// is echoed with bit 7 set and carries no word.
bool AnswersWithAWord(const std::uint8_t* answer, std::uint8_t command) {
    return IsUserAnswer(answer) && answer[module_answer::kEcho] == command && answer[module_answer::kWordCount] >= 1;
}

std::uint16_t ValueCommand(std::uint8_t command, std::uint16_t value) {
    CommandFrame frame(kUserFamily, command);
    frame.AddWord(value);
    std::uint8_t answer[kValueBufferSize] = {};
    ExchangeCommand(frame, kMusicParamB, answer, kValueAnswer, FlushBefore::No);
    if (AnswersWithAWord(answer, command)) return Succeed(platform::ReadBe16(answer + kAnswerWord));
    FailWithNoAnswer();
    return kNoAnswer;
}

void DebugBytesFrom(const char16_t* label, const std::uint8_t* bytes, std::size_t first, std::size_t count) {
    std::u16string line = label;
    line += platform::FormatUtf16("%3d: ", static_cast<int>(first));
    for (std::size_t i = first; i < count && i < first + kEchoShownBytes; ++i)
        line += platform::FormatUtf16("%02X ", bytes[i]);
    line += u"\r\n";
    platform::DebugOutput(line);
}

}  // namespace

}  // namespace tessel

using namespace tessel;

extern "C" {

uint16_t TESSEL_CALL Sonari_Mute(int32_t on) {
    const CallerLock caller;
    if (!ModuleConnected()) return kNoAnswer;
    return ValueCommand(UserMute, on != 0 ? 1 : 0);
}

uint16_t TESSEL_CALL Sonari_LineOut(int32_t on) {
    const CallerLock caller;
    if (!ModuleConnected()) return kNoAnswer;
    return ValueCommand(UserLineOut, on != 0 ? 1 : 0);
}

uint16_t TESSEL_CALL Sonari_Source(int32_t source) {
    const CallerLock caller;
    if (source < 0 || static_cast<uint32_t>(source) > kLastDigitValue) return Refuse(kNoAnswer);
    if (!ModuleConnected()) return kNoAnswer;
    return ValueCommand(UserSource, static_cast<uint16_t>(source));
}

uint16_t TESSEL_CALL Sonari_LoadFilter(uint32_t filter) {
    const CallerLock caller;
    if (filter > kLastDigitValue) return Refuse(kNoAnswer);
    if (!ModuleConnected()) return kNoAnswer;
    return ValueCommand(UserLoadFilter, static_cast<uint16_t>(filter));
}

uint16_t TESSEL_CALL Sonari_LoadAlgorithm(int32_t algorithm) {
    const CallerLock caller;
    if (algorithm < 0 || static_cast<uint32_t>(algorithm) > kLastByteValue) return Refuse(kNoAnswer);
    if (!ModuleConnected()) return kNoAnswer;
    return ValueCommand(UserLoadAlgorithm, static_cast<uint16_t>(algorithm));
}

void TESSEL_CALL Sonari_Reset(void) {
    const CallerLock caller;
    if (!ModuleConnected()) return;
    // The program answers nothing: done once the frame went out.
    if (ExchangeCommand(CommandFrame(kUserFamily, UserReset), kMusicParamB, nullptr, 0, FlushBefore::No)) Succeed();
}

void TESSEL_CALL Sonari_LoadFilename(uint32_t index, char16_t* name, uint32_t capacity, double* created,
                                     double* modified) {
    const CallerLock caller;
    auto clear = [&] {
        if (created != nullptr) *created = 0;
        if (modified != nullptr) *modified = 0;
        if (name != nullptr && capacity > 0) name[0] = 0;
    };
    if (index > kLastItem || !BufferGiven(name, capacity)) {
        clear();
        return Refuse();
    }
    if (!ModuleConnected()) {
        clear();
        return;
    }
    CommandFrame frame(kUserFamily, UserItemName);
    frame.AddWord(static_cast<uint16_t>(index));
    std::uint8_t answer[kItemBufferSize] = {};
    ExchangeCommand(frame, kMusicParamB, answer, kItemAnswer, FlushBefore::No);
    platform::Sleep(kItemPauseMs);
    clear();
    if (!IsUserAnswer(answer) || answer[module_answer::kWordCount] != kItemWordCount) return FailWithNoAnswer();
    const NameAndDates item = DecodeNameDateBlock(answer + kItemBlock);
    if (name != nullptr) platform::CopyTruncated(name, capacity, item.name);
    if (modified != nullptr) *modified = item.modified;
    if (created != nullptr) *created = item.created;
    Succeed();
}

int32_t TESSEL_CALL Sonari_Echo(const uint8_t* data, uint32_t length) {
    const CallerLock caller;
    if (length > module_frame::kMaxEchoBytes || !BufferGiven(data, length)) return Refuse(0);
    if (!ModuleConnected()) return 0;
    FlushModule();
    platform::DebugOutput(u"Echo:\r\n");
    // The frame carries whole words: an odd length is padded with 0 so that its last byte is sent.
    const std::uint32_t padded = (length + 1) & ~1u;
    std::uint8_t sent[module_frame::kMaxEchoBytes] = {};
    if (length != 0) std::memcpy(sent, data, length);
    CommandFrame frame(kUserFamily, UserEcho);
    frame.SetWordCount(static_cast<std::uint8_t>(padded / 2));
    frame.AddBytes(sent, padded);
    std::uint8_t answer[kEchoBufferSize] = {};
    ExchangeCommand(frame, kEchoParamB, answer, padded + module_answer::kPayload, FlushBefore::No);
    // Only the module's echo of every word sent counts: a refused command or a short echo leaves
    // zeros that could pass for the data.
    if (!IsUserAnswer(answer) || answer[module_answer::kEcho] != UserEcho ||
        answer[module_answer::kWordCount] != padded / 2) {
        FailWithNoAnswer();
        return 0;
    }
    const std::uint8_t* received = answer + module_answer::kPayload;
    const std::uint8_t* differs = std::mismatch(received, received + length, sent).first;
    if (differs == received + length) return Succeed(1);
    const std::size_t first = static_cast<std::size_t>(differs - received);
    DebugBytesFrom(u"byteRecv: ", received, first, length);
    DebugBytesFrom(u"  lpData: ", sent, first, length);
    // Every transfer went through: what came back is not what was sent.
    return FailWith(platform::kErrorInternalError, 0);
}

}  // extern "C"
