// The DSP module's boot monitor: the command channel and its flush, the identity queries, the flash
// file store with the library's cache of the module's file table, and the one-call upload.
//
// Everything goes through the exported SPI transfers: a command is one transfer; its answer is
// fetched with a second transfer that sends "RD" (read prefix on) or read in the same transfer
// (read prefix off). The module lowers the bits of the busy mask in the GPIO input word while an
// answer waits for the host.
#include "tessel/boot.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "platform/variant_time.h"
#include "tessel/caller_lock.h"
#include "tessel/connection.h"
#include "tessel/last_error.h"
#include "tessel/operations.h"
#include "tessel/protocol.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

// spiParamB of the module's commands: the boot monitor's queries, and its transfers and the
// commands that keep it busy.
constexpr std::uint16_t kQueryParamB = 100;
constexpr std::uint16_t kTransferParamB = 50;

// Answer bytes read per command.
constexpr std::uint32_t kVersionAnswer = module_answer::kVersionLength;
constexpr std::uint32_t kIdentityAnswer = module_answer::kIdentityLength;
constexpr std::uint32_t kMemorySizeAnswer = module_answer::kMemorySizeLength;
constexpr std::uint32_t kAllocationAnswer = module_answer::kAllocationLength;
constexpr std::uint32_t kFileInfoAnswer = module_answer::kFileInfoLength;
constexpr std::uint32_t kChecksumAnswer = module_answer::kChecksumLength;
constexpr std::uint32_t kSetTypeAnswer = 14;
constexpr std::uint32_t kFileCommandAnswer = 12;   // erase, allocate
constexpr std::uint32_t kLongCommandAnswer = 22;   // format, close, naming
constexpr std::uint32_t kShortAnswer = 8;          // commit, data packets
constexpr std::size_t kAnswerBufferSize = 256;
constexpr std::size_t kFileInfoBufferSize = 1024;

// The identity fields: four bytes from the first payload word on; the memory code is the third.
constexpr std::size_t kIdentityBytes = 4;
constexpr std::size_t kMemoryCode = module_answer::kPayload + 2;
constexpr std::size_t kChecksumWord = module_answer::kPayload + 2;
constexpr std::uint8_t kChecksumWordCount = 2;  // the file number and the sum

// The flush: 16 bytes, then up to 60 two-byte reads while an answer waits.
constexpr std::size_t kFlushBlock = 16;
constexpr std::uint32_t kFlushShortRead = 2;
constexpr int kFlushDrainLimit = 60;
constexpr std::uint32_t kFlushPauseMs = 100;
constexpr int kFlushControlFlag = 1;
constexpr std::uint8_t kReadPrefix[] = {'R', 'D'};

constexpr int kMemoryAttempts = 3;
constexpr int kMemoryFlushes = 3;
constexpr int kTableFlushes = 3;
constexpr std::uint32_t kKiB = 1024;

// Result texts, characters with the terminator.
constexpr std::size_t kShortText = 32;
constexpr std::size_t kMemoryText = 512;

// File store.
constexpr std::uint32_t kSectorShift = 12;  // sectors of 4096 bytes
constexpr std::uint32_t kLargestWord = 0xFFFF;  // of a frame's parameters: sectors, identifiers
constexpr std::uint16_t kBootImageNumber = TESSEL_BOOT_IMAGE_CLOSE;
constexpr std::uint8_t kAllocationWordCount = TESSEL_MAX_FILES * kAllocationWords;  // 75
constexpr std::size_t kAllocationTraceBytes = 158;
constexpr std::uint8_t kFileInfoWordCount = 0x81;  // 129 words
constexpr std::uint8_t kNoSuchFileWordCount = 1;
constexpr std::size_t kFileInfoType = module_answer::kPayload + 9;
constexpr std::size_t kFileInfoBlock = module_answer::kPayload + 130;
constexpr std::size_t kFileInfoTraceBytes = 70;
constexpr std::size_t kDumpLineBytes = 16;
constexpr std::size_t kNameCopyLimit = 62;
constexpr std::uint8_t kNamingWordCount = 0x3F;
constexpr std::uint32_t kFormatLimitSeconds = 60;
constexpr std::uint32_t kSecondMs = 1000;
constexpr std::uint32_t kClosePauseMs = 2000;
constexpr int kChecksumBusyPolls = 30;
constexpr std::uint32_t kChecksumPollMs = 100;
constexpr std::size_t kPacketBytes = module_frame::kPacketDataBytes;
constexpr std::uint32_t kPacketPauseMs = 10;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

std::uint16_t Target() { return SpiChannel().target.load(); }
std::uint16_t BusyMask() { return SpiChannel().busyMask.load(); }
bool ReadPrefix() { return SpiChannel().readPrefixEnabled.load(); }
// The busy bits are the device's last report: only worth waiting on while the device is there.
// Read from the device state, not through GetGPIOIn, which would change the last error between a
// transfer and the failure it explains.
bool ModuleBusy() { return DeviceReachable() && (State().gpioInWord.load() & BusyMask()) != 0; }

// Without a connection nothing is sent and nothing is waited for: last error 6.
bool Connected() { return GuardConnection() != nullptr; }

// The file commands name one of the files; any other index would name the boot image or another
// file on the wire, so it is refused before anything is sent.
bool ValidFileIndex(std::uint32_t index) {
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

// The end of a command the module confirms by its answer: 1 with last error 0, or 0 with the reason.
std::int32_t ConfirmedResult(bool confirmed) {
    if (confirmed) return Succeed(1);
    NoUsableAnswer();
    return 0;
}

// The module lowers its busy bits when an answer is ready; it gets kModuleAnswerWaitMs.
void WaitForAnswerReady() {
    const std::uint32_t start = platform::GetTickCount();
    while (ModuleBusy() && platform::GetTickCount() - start < kModuleAnswerWaitMs)
        platform::YieldProcessor();
}

std::uint8_t Echo(const std::uint8_t* answer) { return answer[module_answer::kEcho]; }
std::uint8_t WordCount(const std::uint8_t* answer) { return answer[module_answer::kWordCount]; }

// On the wire a file is named by its number, index + 1; the boot image by 300.
std::uint16_t FileNumber(std::uint32_t index) {
    return index == kBootImageNumber ? kBootImageNumber : static_cast<std::uint16_t>(index + 1);
}

std::uint32_t SectorOf(std::uint32_t address) { return address >> kSectorShift; }
std::uint32_t AddressOf(std::uint32_t sector) { return sector << kSectorShift; }

// A byte range whose sectors the allocation's 16-bit words hold, ending where it starts or after.
bool ValidSectorRange(std::uint32_t start, std::uint32_t end) {
    return start <= end && SectorOf(end) <= kLargestWord;
}

CommandFrame BootFrame(std::uint8_t command) { return CommandFrame(kBootFamily, command); }

CommandFrame BootFrame(std::uint8_t command, std::uint16_t word) {
    CommandFrame frame(kBootFamily, command);
    frame.AddWord(word);
    return frame;
}

// ---- Identity -----------------------------------------------------------------------------

struct IdentityTexts {
    char16_t version[kShortText] = {};
    char16_t product[kShortText] = {};
    char16_t dsp[kShortText] = {};
    char16_t memory[kMemoryText] = {};
};

IdentityTexts& Texts() {
    static auto* texts = new IdentityTexts;
    return *texts;
}

struct ProductName {
    std::uint32_t code;
    const char16_t* name;
};
constexpr ProductName kProducts[] = {
    {0x005000, u"Ferrox 310"},
    {0x045000, u"Ferrox 310 Ext. Temp."},
    {0x105010, u"Ferrox 310 + USB"},
    {0x145010, u"Ferrox 310 + USB Ext. Temp."},
    {0x206020, u"Ferrox 330 + RAM"},
    {0x306020, u"Ferrox 330"},
    {0x407020, u"Ferrox 320"},
};

struct MemoryChip {
    std::uint8_t code;
    std::uint32_t kib;
};
constexpr MemoryChip kMemoryChips[] = {
    {0x49, 128},  {0x43, 256},  {0x04, 512},  {0x44, 512},  {0x48, 512},  {0x8D, 512},
    {0x80, 1024}, {0x8E, 1024}, {0xC7, 1024}, {0x20, 2048}, {0x40, 2048}, {0x41, 2048},
    {0x46, 2048}, {0x61, 2048}, {0x47, 4096},
};
constexpr std::uint8_t kNoChip = 0xFF;
constexpr std::uint8_t kMemoryTraceWanted = 0x40;

bool MemoryAnswerUsable(const std::uint8_t* answer) {
    const std::uint8_t code = answer[kMemoryCode];
    return !IdentityIsFiller(answer) && code != 0x00 && code != kNoChip;
}

// The end of an identity query: last error 0 when the answer is the module's own to this command,
// otherwise the reason. Without a connection the last error already says so.
void FinishQuery(bool connected, const std::uint8_t* answer, std::uint8_t command) {
    if (!connected) return;
    if (Echo(answer) == command)
        Succeed();
    else
        NoUsableAnswer();
}

// A query of four identity bytes, shown as text.
void FourByteQuery(std::uint8_t command, char16_t* text, std::size_t capacity, const char* label) {
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = Connected();
    if (connected) ExchangeCommand(BootFrame(command), kQueryParamB, answer, kIdentityAnswer);
    const std::u16string value = IdentityBytesText(answer);
    platform::CopyTruncated(text, capacity, value);
    Debug(platform::FormatUtf16("%s :: ", label) + value + u"\n");
    FinishQuery(connected, answer, command);
}

// ---- File table cache ----------------------------------------------------------------------

struct FileEntry {
    std::uint32_t type = 0;
    std::uint16_t words[kAllocationWords] = {};  // w0..w4: w1 first sector, w2 end sector
    char16_t name[TESSEL_FILE_NAME_LENGTH] = {};
    double modified = 0;
    double created = 0;
};

enum AllocationWord { kW0 = 0, kFirstSector = 1, kEndSector = 2, kW3 = 3, kUsedSectors = 4 };

struct FileTable {
    std::mutex lock;
    FileEntry entries[TESSEL_MAX_FILES];
};

FileTable& Table() {
    static auto* table = new FileTable;
    return *table;
}

FileEntry CachedEntry(std::size_t index) {
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().entries[index];
}

template <typename Change>
void ChangeEntry(std::size_t index, Change change) {
    std::lock_guard<std::mutex> lock(Table().lock);
    change(Table().entries[index]);
}

void ClearTable() {
    std::lock_guard<std::mutex> lock(Table().lock);
    for (FileEntry& entry : Table().entries) entry = FileEntry{};
}

// The allocation table as the debug output shows it: 16 bytes a line, offset, hex and characters.
void DumpAllocationTable(const std::uint8_t* bytes, std::size_t count) {
    Debug(u"FAI Data: \n");
    for (std::size_t line = 0; line < count; line += kDumpLineBytes) {
        const std::size_t end = std::min(count, line + kDumpLineBytes);
        std::string text;
        char cell[16];
        std::snprintf(cell, sizeof cell, "%3d:   ", static_cast<int>(line));
        text += cell;
        for (std::size_t i = line; i < end; ++i) {
            std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
            text += cell;
            if ((i - line) % 8 == 7) text += "  ";
        }
        text += "      ";
        for (std::size_t i = line; i < end; ++i)
            text += std::isalnum(bytes[i]) != 0 && bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : ' ';
        text += "\n";
        Debug(platform::Widen(text));
    }
}

bool ReadAllocationTable(std::uint8_t* answer, Allocation (&files)[TESSEL_MAX_FILES]) {
    std::memset(answer, 0, kAnswerBufferSize);
    WriteCommand(BootFrame(BootAllocationTable), kTransferParamB, true);
    ReadAnswer(kTransferParamB, answer, kAllocationAnswer, 0, true);
    if (DecodeAllocationTable(answer, files)) return true;
    Debug(u"Send SPI Command: BOOT\\x2B\\x00\n");
    TraceCommandBytes(BootAllocationTable, 0x2B4B, module_answer::kEcho, answer, kAllocationTraceBytes);
    return false;
}

void StoreAllocation(const Allocation (&files)[TESSEL_MAX_FILES]) {
    std::lock_guard<std::mutex> lock(Table().lock);
    for (std::size_t file = 0; file < TESSEL_MAX_FILES; ++file)
        for (std::size_t w = 0; w < kAllocationWords; ++w) Table().entries[file].words[w] = files[file].words[w];
}

void StoreFileInfo(std::size_t index, const std::uint8_t* answer) {
    const FileInfo info = DecodeFileInfo(answer);
    ChangeEntry(index, [&](FileEntry& entry) {
        platform::CopyTruncated(entry.name, TESSEL_FILE_NAME_LENGTH, info.label.name);
        entry.modified = info.label.modified;
        entry.created = info.label.created;
        entry.type = info.type;
    });
}

void ClearFileInfo(std::size_t index) {
    ChangeEntry(index, [](FileEntry& entry) {
        entry.type = 0;
        entry.name[0] = 0;
        entry.modified = 0;
        entry.created = 0;
    });
}

FileInfoAnswer ExchangeFileInfo(std::uint16_t number, std::uint8_t* answer) {
    std::memset(answer, 0, kFileInfoBufferSize);
    ExchangeCommand(BootFrame(BootFileInfo, number), kQueryParamB, answer, kFileInfoAnswer);
    return ClassifyFileInfo(answer);
}

void ReadFileInfo(std::size_t index) {
    const std::uint16_t number = FileNumber(static_cast<std::uint32_t>(index));
    std::uint8_t answer[kFileInfoBufferSize];
    FileInfoAnswer info = ExchangeFileInfo(number, answer);
    if (info == FileInfoAnswer::Unreadable) info = ExchangeFileInfo(number, answer);
    switch (info) {
    case FileInfoAnswer::Present:
        StoreFileInfo(index, answer);
        break;
    case FileInfoAnswer::Absent:
        ClearFileInfo(index);
        break;
    case FileInfoAnswer::Unreadable:
        Debug(platform::FormatUtf16("Send SPI Command: BOOT\\x2F\\x01\\x00\\x%02X\n", number));
        TraceCommandBytes(BootFileInfo, 0x2F81, module_answer::kEcho, answer, kFileInfoTraceBytes);
        break;
    }
}

// A command that the module confirms by echoing its byte, with a trace when it does not.
bool Confirmed(const std::uint8_t* answer, std::uint8_t command, std::size_t traceBytes) {
    if (Echo(answer) == command) return true;
    if (traceBytes != 0) TraceCommandBytes(command, command, module_answer::kEcho, answer, traceBytes);
    return false;
}

// ---- Boot loader ---------------------------------------------------------------------------

constexpr std::size_t kCacheText = 256;

struct IdentityCache {
    std::mutex lock;
    char16_t version[kCacheText] = {};
    char16_t product[kCacheText] = {};
    char16_t dsp[kCacheText] = {};
    std::atomic<std::uint32_t> memory{0};
};

IdentityCache& Identity() {
    static auto* cache = new IdentityCache;
    return *cache;
}

void Progress(TesselProgressCallback callback, std::uint32_t percent, std::uint32_t value) {
    if (callback != nullptr) callback(percent, value);
}

void Tell(bool show, std::u16string_view text) {
    if (show) platform::ShowMessageBox(nullptr, text, u"", platform::kMbOk | platform::kMbIconExclamation);
}

double LocalTimeNow() {
    double now = 0;
    platform::SystemTimeToVariantTime(platform::GetLocalTime(), &now);
    return now;
}

// The module checksums the boot image without its first 256 bytes, which it rewrites itself.
constexpr std::uint32_t kBootHeaderBytes = 256;

std::uint16_t LocalChecksum(bool bootImage, const std::uint8_t* data, std::uint32_t size) {
    if (!bootImage) return SumOfBytes(data, size);
    return size < kBootHeaderBytes ? 0 : SumOfBytes(data + kBootHeaderBytes, size - kBootHeaderBytes);
}

// A date of the calendar with four-digit year and a time of day.
bool IsCalendarTime(const platform::SystemTime& t) {
    constexpr unsigned kFirstYear = 100, kLastYear = 9999;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < kFirstYear || t.year > kLastYear || t.month < 1 || t.month > 12) return false;
    const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
    const unsigned days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    return t.day >= 1 && t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60;
}

}  // namespace

// ---- Frames and the exchange ---------------------------------------------------------------

CommandFrame::CommandFrame(const char* family, std::uint8_t command) {
    std::memcpy(bytes_.data() + module_frame::kFamily, family, module_frame::kFamilyLength);
    bytes_[module_frame::kCommand] = command;
    bytes_[module_frame::kWordCount] = 0;
}

void CommandFrame::AddWord(std::uint16_t word) {
    if (size_ + 2 > bytes_.size()) return;
    platform::WriteBe16(bytes_.data() + size_, word);
    size_ += 2;
    if (!countFixed_) ++bytes_[module_frame::kWordCount];
}

void CommandFrame::AddBytes(const std::uint8_t* bytes, std::size_t count) {
    count = std::min(count, bytes_.size() - size_);
    if (count != 0) std::memcpy(bytes_.data() + size_, bytes, count);
    size_ += count;
}

void CommandFrame::SetWordCount(std::uint8_t count) {
    bytes_[module_frame::kWordCount] = count;
    countFixed_ = true;
}

bool ExchangeCommand(const CommandFrame& frame, std::uint16_t spiParamB, std::uint8_t* answer,
                     std::uint32_t answerLength, FlushBefore flush) {
    if (ReadPrefix()) {
        // The write-then-read exchange, except that a frame the device did not take is not
        // waited for: no answer can come.
        if (WriteSPIEx(Target(), BusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(), frame.size(), answer,
                       0) == 0)
            return false;
        return answerLength == 0 || ReadAnswer(spiParamB, answer, answerLength, BusyMask(), true);
    }
    if (flush == FlushBefore::Yes) XMOSBoot_Flush();
    return WriteSPIEx(Target(), BusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(), frame.size(), answer,
                      answerLength) != 0;
}

bool WriteCommand(const CommandFrame& frame, std::uint16_t spiParamB, bool maskZero) {
    return WriteSPIEx(Target(), maskZero ? 0 : BusyMask(), 0, kChannelSpiParamA, spiParamB, frame.data(),
                      frame.size(), nullptr, 0) != 0;
}

bool ReadAnswer(std::uint16_t spiParamB, std::uint8_t* answer, std::uint32_t answerLength,
                std::uint16_t gpioMask, bool waitForModule) {
    if (ReadPrefix()) {
        if (waitForModule) WaitForAnswerReady();
        return WriteSPIEx(Target(), gpioMask, 0, kChannelSpiParamA, spiParamB, kReadPrefix, sizeof kReadPrefix,
                          answer, answerLength) != 0;
    }
    return WriteSPIEx(Target(), gpioMask, 0, kChannelSpiParamA, spiParamB, nullptr, 0, answer, answerLength) != 0;
}

// ---- The module's answers ------------------------------------------------------------------

std::u16string VersionText(const std::uint8_t* answer) {
    const unsigned version = platform::ReadBe16(answer + module_answer::kPayload);
    return platform::FormatUtf16("%u.%02u", version / 100, version % 100);
}

std::u16string ProductText(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    const std::uint32_t code = platform::ReadBe32(bytes);
    for (const ProductName& product : kProducts)
        if (product.code == code) return product.name;
    return platform::FormatUtf16("%02X %02X %02X %02X [%08X]", bytes[0], bytes[1], bytes[2], bytes[3],
                                 static_cast<unsigned>(code));
}

std::u16string IdentityBytesText(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    return platform::FormatUtf16("%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool IdentityIsFiller(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    return std::all_of(bytes, bytes + kIdentityBytes, [](std::uint8_t b) { return b == kModuleFiller; });
}

std::uint32_t MemorySizeOf(const std::uint8_t* answer) {
    const std::uint8_t code = answer[kMemoryCode];
    if (code == kNoChip) {
        Debug(u"Memory: No Chip!\n");
        return 0;
    }
    for (const MemoryChip& chip : kMemoryChips)
        if (chip.code == code) return chip.kib * kKiB;
    Debug(u"Memory: Unknown Chip\n");
    return 0;
}

bool DecodeAllocationTable(const std::uint8_t* answer, Allocation (&files)[TESSEL_MAX_FILES]) {
    if (Echo(answer) != BootAllocationTable || WordCount(answer) != kAllocationWordCount) return false;
    for (std::size_t file = 0; file < TESSEL_MAX_FILES; ++file)
        for (std::size_t w = 0; w < kAllocationWords; ++w)
            files[file].words[w] = platform::ReadBe16(answer + module_answer::kPayload + 2 * (file * kAllocationWords + w));
    return true;
}

FileInfoAnswer ClassifyFileInfo(const std::uint8_t* answer) {
    if (Echo(answer) == kNoSuchFileEcho && WordCount(answer) == kNoSuchFileWordCount) return FileInfoAnswer::Absent;
    if (Echo(answer) == BootFileInfo && WordCount(answer) == kFileInfoWordCount) return FileInfoAnswer::Present;
    return FileInfoAnswer::Unreadable;
}

FileInfo DecodeFileInfo(const std::uint8_t* answer) {
    FileInfo info;
    info.type = answer[kFileInfoType];
    info.label = DecodeNameDateBlock(answer + kFileInfoBlock);
    return info;
}

bool DecodeChecksum(const std::uint8_t* answer, std::uint16_t* sum) {
    if (Echo(answer) != BootChecksum || WordCount(answer) != kChecksumWordCount) return false;
    if (sum != nullptr) *sum = platform::ReadBe16(answer + kChecksumWord);
    return true;
}

// ---- Name and date block -------------------------------------------------------------------

std::string DateText(double variantTime) {
    platform::SystemTime time;
    if (!platform::VariantTimeToSystemTime(variantTime, &time)) return {};
    // Four digits of year and two of each other field: 19 characters for every convertible date.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return std::string(text).substr(0, name_date_block::kDateField - 1);
}

double ParseDate(const std::uint8_t* field, std::size_t fieldLength) {
    constexpr unsigned kFieldMax = 0xFFFF;  // a SYSTEMTIME field; larger numbers saturate
    std::size_t at = 0;
    auto here = [&]() -> std::uint8_t { return at < fieldLength ? field[at] : 0; };
    auto number = [&]() -> std::uint16_t {
        while (here() == ' ') ++at;
        unsigned value = 0;
        while (here() >= '0' && here() <= '9') {
            value = std::min(kFieldMax, value * 10 + (here() - '0'));
            ++at;
        }
        return static_cast<std::uint16_t>(value);
    };
    auto skip = [&](const char* separators) {
        while (here() != 0 && std::strchr(separators, here()) != nullptr) ++at;
    };
    platform::SystemTime time;
    time.year = number();
    skip("-");
    time.month = number();
    skip("-");
    time.day = number();
    skip("- ");
    time.hour = number();
    skip(":");
    time.minute = number();
    skip(":");
    time.second = number();
    // The system's conversion folds some impossible fields into other dates (month 0, second 912,
    // two-digit years); such a text is no date.
    if (!IsCalendarTime(time)) return 0;
    double variant = 0;
    if (!platform::SystemTimeToVariantTime(time, &variant)) return 0;
    return variant;
}

NameDateBlock EncodeNameDateBlock(const std::u16string& name, double modified, double created) {
    using namespace name_date_block;
    std::array<std::uint8_t, kSize> plain{};
    std::array<bool, kSize> written{};
    auto put = [&](std::size_t offset, const std::string& text, std::size_t field) {
        const std::size_t count = std::min(text.size(), field - 1);
        for (std::size_t i = 0; i < count; ++i) {
            plain[offset + i] = static_cast<std::uint8_t>(text[i]);
            written[offset + i] = true;
        }
        written[offset + count] = true;  // the terminator
    };
    std::string narrow;
    for (char16_t c : name.substr(0, kNameLength - 1)) {
        if (c == 0) break;
        narrow += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    put(kName, narrow, kNameLength);
    // A date that cannot be converted writes no date: its field stays filler.
    if (const std::string text = DateText(modified); !text.empty()) put(kModified, text, kDateField);
    if (const std::string text = DateText(created); !text.empty()) put(kCreated, text, kDateField);
    NameDateBlock wire;
    for (std::size_t i = 0; i < kSize; ++i) {
        const std::uint8_t b = plain[i];
        const bool filler = !written[i] || b == 0x00 || b == kModuleFiller || b == kNone;
        wire[i ^ 1] = filler ? kFiller : b;
    }
    return wire;
}

NameAndDates DecodeNameDateBlock(const std::uint8_t* wire) {
    using namespace name_date_block;
    std::array<std::uint8_t, kSize> plain{};
    for (std::size_t i = 0; i < kSize; ++i) plain[i] = wire[i ^ 1] == kFiller ? 0 : wire[i ^ 1];
    if (plain[kName] == kNone) plain[kName] = 0;
    NameAndDates result;
    char16_t name[kNameLength + 1] = {};
    WidenName(plain.data() + kName, kNameLength, name, kNameLength + 1);
    result.name = name;
    result.modified = plain[kModified] == kNone ? 0 : ParseDate(plain.data() + kModified, kDateField);
    result.created = plain[kCreated] == kNone ? 0 : ParseDate(plain.data() + kCreated, kDateField);
    return result;
}

void WidenName(const std::uint8_t* bytes, std::size_t limit, char16_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    std::size_t count = 0;
    while (count < limit && count + 1 < capacity && bytes[count] != 0) {
        out[count] = bytes[count];
        ++count;
    }
    out[count] = 0;
}

std::uint16_t SumOfBytes(const std::uint8_t* data, std::size_t size) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; data != nullptr && i < size; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
    return sum;
}

}  // namespace tessel

using namespace tessel;

extern "C" {

// ---- Boot channel and device queries -------------------------------------------------------

void TESSEL_CALL XMOSBoot_Flush(void) {
    const CallerLock caller;
    if (!Connected()) return;
    platform::Sleep(kFlushPauseMs);
    std::uint8_t block[kFlushBlock] = {};
    if (ReadPrefix()) std::memcpy(block, kReadPrefix, sizeof kReadPrefix);
    std::uint8_t scratch[kFlushBlock] = {};
    if (WriteSPIEx(Target(), 0, kFlushControlFlag, kChannelSpiParamA, kQueryParamB, block, kFlushBlock, scratch,
                   kFlushBlock) == 0)
        return;
    // While the module lowers its busy bits it still holds answers: read them away, as long as the
    // reads go through.
    for (int read = 0; read < kFlushDrainLimit && !ModuleBusy(); ++read)
        if (WriteSPIEx(Target(), 0, kFlushControlFlag, kChannelSpiParamA, kQueryParamB, block, kFlushShortRead,
                       scratch, kFlushShortRead) == 0)
            return;
    Succeed();
}

const char16_t* TESSEL_CALL XMOSBoot_GetVersionType(void) {
    const CallerLock caller;
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = Connected();
    if (connected) {
        XMOSBoot_Flush();
        ExchangeCommand(BootFrame(BootVersion), kQueryParamB, answer, kVersionAnswer);
        // The module clocks out filler when its answer was not ready: ask once more.
        if (IdentityIsFiller(answer)) {
            std::memset(answer, 0, sizeof answer);
            ExchangeCommand(BootFrame(BootVersion), kQueryParamB, answer, kVersionAnswer);
        }
    }
    platform::CopyTruncated(Texts().version, kShortText, VersionText(answer));
    FinishQuery(connected, answer, BootVersion);
    return Texts().version;
}

const char16_t* TESSEL_CALL XMOSBoot_GetProductType(void) {
    const CallerLock caller;
    std::uint8_t answer[kAnswerBufferSize] = {};
    const bool connected = Connected();
    if (connected) ExchangeCommand(BootFrame(BootProductType), kQueryParamB, answer, kIdentityAnswer);
    platform::CopyTruncated(Texts().product, kShortText, ProductText(answer));
    FinishQuery(connected, answer, BootProductType);
    return Texts().product;
}

const char16_t* TESSEL_CALL XMOSBoot_GetDSPType(void) {
    const CallerLock caller;
    FourByteQuery(BootDspType, Texts().dsp, kShortText, "GetDSPType()");
    return Texts().dsp;
}

const char16_t* TESSEL_CALL XMOSBoot_GetMemoryType(void) {
    const CallerLock caller;
    FourByteQuery(BootMemoryType, Texts().memory, kMemoryText, "GetMemoryType()");
    return Texts().memory;
}

uint32_t TESSEL_CALL XMOSBoot_GetMemorySize(void) {
    const CallerLock caller;
    if (!Connected()) return 0;
    for (int i = 0; i < kMemoryFlushes; ++i) XMOSBoot_Flush();
    std::uint8_t answer[kAnswerBufferSize] = {};
    for (int attempt = 1; attempt <= kMemoryAttempts; ++attempt) {
        std::memset(answer, 0, sizeof answer);
        ExchangeCommand(BootFrame(BootMemoryType), kTransferParamB, answer, kMemorySizeAnswer, FlushBefore::No);
        if (MemoryAnswerUsable(answer)) break;
    }
    const std::uint32_t size = MemorySizeOf(answer);
    if (size != 0) {
        Debug(platform::FormatUtf16("GetMemorySize() :: %lu\n", static_cast<unsigned long>(size)));
        return Succeed(size);
    }
    // No chip, a chip not known or no answer: no size to work with.
    TraceCommandBytes(BootMemoryType, kMemoryTraceWanted, static_cast<int>(kMemoryCode), answer, kIdentityAnswer);
    NoUsableAnswer();
    return 0;
}

// ---- Flash file store ----------------------------------------------------------------------

int32_t TESSEL_CALL XMOSBoot_BuildFAI(void) {
    const CallerLock caller;
    if (!Connected()) return 0;
    for (int i = 0; i < kTableFlushes; ++i) XMOSBoot_Flush();
    ClearTable();
    std::uint8_t answer[kAnswerBufferSize];
    Allocation files[TESSEL_MAX_FILES];
    if (!ReadAllocationTable(answer, files) && !ReadAllocationTable(answer, files)) {
        NoUsableAnswer();
        // The box must not take the reason away.
        const platform::Dword reason = platform::GetLastError();
        platform::ShowMessageBox(nullptr, u"FAI Error", u"", platform::kMbOk | platform::kMbIconExclamation);
        return FailWith(reason, 0);
    }
    DumpAllocationTable(answer + module_answer::kPayload, 2u * kAllocationWordCount);
    StoreAllocation(files);
    for (std::size_t index = 0; index < TESSEL_MAX_FILES; ++index) ReadFileInfo(index);
    return Succeed(1);
}

int32_t TESSEL_CALL XMOSBoot_EraseFile(uint32_t index) {
    const CallerLock caller;
    if (!ValidFileIndex(index) || !Connected()) return 0;
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(BootFrame(BootEraseFile, FileNumber(index)), kQueryParamB, answer, kFileCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootEraseFile, 0));
}

int32_t TESSEL_CALL XMOSBoot_AllocateFile(uint32_t index, uint32_t start, uint32_t end) {
    const CallerLock caller;
    if (!ValidFileIndex(index)) return 0;
    if (!ValidSectorRange(start, end)) return Refuse(0);
    if (!Connected()) return 0;
    CommandFrame frame = BootFrame(BootAllocateFile, FileNumber(index));
    frame.AddWord(static_cast<std::uint16_t>(SectorOf(start)));
    frame.AddWord(static_cast<std::uint16_t>(SectorOf(end) - SectorOf(start)));
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kFileCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootAllocateFile, 0));
}

int32_t TESSEL_CALL XMOSBoot_FormatFile(uint32_t index) {
    const CallerLock caller;
    if (!ValidFileIndex(index) || !Connected()) return 0;
    XMOSBoot_Flush();
    std::uint8_t answer[kAnswerBufferSize] = {};
    Debug(u"Send SPI Command: BOOT\\x30\\x01\\x00\\x01\n");
    if (!WriteCommand(BootFrame(BootFormatFile, FileNumber(index)), kTransferParamB, true)) return 0;
    // Erasing the sectors takes the module a while; it keeps its busy bits up meanwhile.
    std::uint32_t seconds = 0;
    while (ModuleBusy() && seconds < kFormatLimitSeconds) {
        platform::Sleep(kSecondMs);
        ++seconds;
    }
    Debug(platform::FormatUtf16("Format took %u seconds...\n", static_cast<unsigned>(seconds)));
    ReadAnswer(kTransferParamB, answer, kLongCommandAnswer, BusyMask(), true);
    return ConfirmedResult(Confirmed(answer, BootFormatFile, kLongCommandAnswer));
}

int32_t TESSEL_CALL XMOSBoot_FormatBootFile(uint32_t identifier) {
    const CallerLock caller;
    if (identifier > kLargestWord) return Refuse(0);
    if (!Connected()) return 0;
    XMOSBoot_Flush();
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(BootFrame(BootFormatBootFile, static_cast<std::uint16_t>(identifier)), kTransferParamB,
                    answer, kLongCommandAnswer, FlushBefore::No);
    return ConfirmedResult(Confirmed(answer, BootFormatBootFile, kLongCommandAnswer));
}

int32_t TESSEL_CALL XMOSBoot_CloseFile(uint32_t index) {
    const CallerLock caller;
    if (!ValidFileOrBootImage(index) || !Connected()) return 0;
    XMOSBoot_Flush();
    platform::Sleep(kClosePauseMs);
    XMOSBoot_Flush();
    std::uint8_t answer[kAnswerBufferSize] = {};
    const CommandFrame frame = BootFrame(BootCloseFile, FileNumber(index));
    Debug(u"Send SPI Command: BOOT\\x32\\x01\\x00\\x01\n");
    ExchangeCommand(frame, kTransferParamB, answer, kLongCommandAnswer, FlushBefore::No);
    if (Confirmed(answer, BootCloseFile, 0)) return Succeed(1);
    ExchangeCommand(frame, kTransferParamB, answer, kLongCommandAnswer, FlushBefore::No);
    return ConfirmedResult(Confirmed(answer, BootCloseFile, kLongCommandAnswer));
}

int32_t TESSEL_CALL XMOSBoot_SetFileType(uint32_t index, uint16_t type) {
    const CallerLock caller;
    if (!ValidFileIndex(index) || !Connected()) return 0;
    CommandFrame frame = BootFrame(BootSetFileType, FileNumber(index));
    frame.AddWord(type);
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kSetTypeAnswer);
    return ConfirmedResult(Confirmed(answer, BootSetFileType, kSetTypeAnswer));
}

int32_t TESSEL_CALL XMOSBoot_Commit(void) {
    const CallerLock caller;
    if (!Connected()) return 0;
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(BootFrame(BootCommit), kQueryParamB, answer, kShortAnswer);
    return ConfirmedResult(Confirmed(answer, BootCommit, kShortAnswer));
}

int32_t TESSEL_CALL XMOSBoot_Run(void) {
    const CallerLock caller;
    if (!Connected()) return 0;
    // The module starts its program and answers nothing: done once the frame went out.
    if (!ExchangeCommand(BootFrame(BootRun), kQueryParamB, nullptr, 0)) return 0;
    return Succeed(1);
}

int32_t TESSEL_CALL XMOSBoot_SetFileNameDate(uint32_t index, const char16_t* name, double date) {
    const CallerLock caller;
    // The cache has one entry per file: anything else is no file.
    if (!ValidFileIndex(index) || !Connected()) return 0;
    FileEntry entry;
    ChangeEntry(index, [&](FileEntry& cached) {
        if (name != nullptr)
            platform::CopyTruncated(cached.name, kNameCopyLimit + 1,
                                    std::u16string_view(name, platform::Utf16LengthBounded(name, kNameCopyLimit)));
        if (cached.created == 0) cached.created = date;
        if (date > 1.0) cached.modified = date;
        entry = cached;
    });
    const NameDateBlock block = EncodeNameDateBlock(entry.name, entry.modified, entry.created);
    CommandFrame frame = BootFrame(BootSetFileNameDate, FileNumber(index));
    frame.SetWordCount(kNamingWordCount);
    frame.AddBytes(block.data(), block.size());
    std::uint8_t answer[kAnswerBufferSize] = {};
    ExchangeCommand(frame, kQueryParamB, answer, kLongCommandAnswer);
    if (Confirmed(answer, BootSetFileNameDate, 0)) return Succeed(1);
    std::memset(answer, 0, sizeof answer);
    ExchangeCommand(frame, kQueryParamB, answer, kLongCommandAnswer);
    return ConfirmedResult(Confirmed(answer, BootSetFileNameDate, 0));
}

int32_t TESSEL_CALL XMOSBoot_SendFile(uint32_t /*index: packets go to the file last formatted*/,
                                      const uint8_t* data, int32_t size, uint32_t progressFrom,
                                      uint32_t progressTo, TesselProgressCallback callback, uint32_t value) {
    const CallerLock caller;
    if (size < 0 || !BufferGiven(data, static_cast<std::uint32_t>(size))) return Refuse(0);
    if (!Connected()) return 0;
    const std::uint32_t total = static_cast<std::uint32_t>(size);
    // A packet counts as stored when the module answered it: a failed transfer, a module that
    // stayed busy or one that refused ends the transfer there, rather than sending the rest into
    // nothing.
    auto packet = [&](std::uint32_t number, std::uint32_t offset, std::uint32_t count) {
        Debug(platform::FormatUtf16("XMOSBoot_SendFile::Packet %u::%08X/%08X\n", static_cast<unsigned>(number),
                                    static_cast<unsigned>(offset), static_cast<unsigned>(total)));
        // Whole words; an odd last byte goes in a word padded with 0, so every byte arrives.
        std::uint8_t words[kPacketBytes] = {};
        std::memcpy(words, data + offset, count);
        std::uint8_t wire[kPacketBytes];
        for (std::size_t i = 0; i < kPacketBytes; ++i) wire[i ^ 1] = words[i];
        CommandFrame frame = BootFrame(BootFileData);
        frame.SetWordCount(static_cast<std::uint8_t>((count + 1) / 2));
        frame.AddBytes(wire, kPacketBytes);
        std::uint8_t answer[kAnswerBufferSize] = {};
        const bool transferred = ExchangeCommand(frame, kTransferParamB, answer, kShortAnswer, FlushBefore::No);
        if (transferred && Echo(answer) == BootFileData) return true;
        NoUsableAnswer();
        Debug(platform::FormatUtf16("XMOSBoot_SendFile::Packet %u not taken\n", static_cast<unsigned>(number)));
        return false;
    };
    std::uint32_t offset = 0;
    std::uint32_t number = 1;
    for (; total > kPacketBytes && offset < total - kPacketBytes; offset += kPacketBytes, ++number) {
        if (!packet(number, offset, kPacketBytes)) return 0;
        const double share = static_cast<double>(offset) / total * (static_cast<double>(progressTo) - progressFrom);
        Progress(callback, static_cast<std::uint32_t>(progressFrom + share), value);
        platform::Sleep(kPacketPauseMs);
    }
    if (total > offset && !packet(number, offset, total - offset)) return 0;
    Progress(callback, progressTo, value);
    return Succeed(1);
}

}  // extern "C"

namespace tessel {
namespace {

// The module's checksum of a file: true only with the checksum command's own answer.
bool ModuleChecksum(std::uint32_t index, std::uint16_t* sum) {
    std::uint8_t answer[kAnswerBufferSize] = {};
    Debug(u"Send SPI Command: BOOT\\x29\\x01\\x00\\x01\n");
    if (!WriteCommand(BootFrame(BootChecksum, FileNumber(index)), kTransferParamB, true)) return false;
    for (int poll = 0; poll < kChecksumBusyPolls && ModuleBusy(); ++poll) platform::Sleep(kChecksumPollMs);
    const bool read = ReadAnswer(kTransferParamB, answer, kChecksumAnswer, 0, false);
    if (read && DecodeChecksum(answer, sum)) return true;
    NoUsableAnswer();
    return false;
}

}  // namespace
}  // namespace tessel

extern "C" {

uint16_t TESSEL_CALL XMOSBoot_GetChecksum(uint32_t index) {
    const CallerLock caller;
    if (!ValidFileOrBootImage(index) || !Connected()) return 0;
    std::uint16_t sum = 0;
    return ModuleChecksum(index, &sum) ? Succeed(sum) : 0;
}

// ---- Boot loader ---------------------------------------------------------------------------

int32_t TESSEL_CALL BootLoader_Init(uint16_t target, uint16_t busyMask) {
    const CallerLock caller;
    SpiChannel().target.store(target);
    SpiChannel().busyMask.store(busyMask);
    if (!Connected()) return 0;
    IdentityCache& cache = Identity();
    const std::uint32_t memory = XMOSBoot_GetMemorySize();
    cache.memory.store(memory);
    // No module answered with its memory: a failure with a reason, even when every transfer went.
    if (memory == 0) {
        NoUsableAnswer();
        return 0;
    }
    const std::u16string version = XMOSBoot_GetVersionType();
    const std::u16string product = XMOSBoot_GetProductType();
    const std::u16string dsp = XMOSBoot_GetDSPType();
    {
        std::lock_guard<std::mutex> lock(cache.lock);
        platform::CopyTruncated(cache.version, kCacheText, version);
        platform::CopyTruncated(cache.product, kCacheText, product);
        platform::CopyTruncated(cache.dsp, kCacheText, dsp);
    }
    if (XMOSBoot_BuildFAI() != 0) return Succeed(1);
    NoUsableAnswer();
    return 0;
}

// The identity as BootLoader_Init read it: cached, nothing is sent.
const char16_t* TESSEL_CALL BootLoader_GetVersion(void) {
    const CallerLock caller;
    return Succeed(Identity().version);
}
const char16_t* TESSEL_CALL BootLoader_GetProduct(void) {
    const CallerLock caller;
    return Succeed(Identity().product);
}
const char16_t* TESSEL_CALL BootLoader_GetDSP(void) {
    const CallerLock caller;
    return Succeed(Identity().dsp);
}
uint32_t TESSEL_CALL BootLoader_GetMemory(void) {
    const CallerLock caller;
    return Succeed(Identity().memory.load());
}

const char16_t* TESSEL_CALL BootLoader_GetTypeName(int16_t type) {
    static const char16_t* const kNames[] = {u"Data", u"Boot", u"FPGA", u"Link"};
    if (type < 0 || static_cast<std::size_t>(type) >= sizeof kNames / sizeof kNames[0]) return Refuse(u"");
    return Succeed(kNames[type]);
}

int32_t TESSEL_CALL BootLoader_MaxFiles(void) { return Succeed(TESSEL_MAX_FILES); }

int32_t TESSEL_CALL BootLoader_Boot(void) {
    const CallerLock caller;
    return XMOSBoot_Run();
}

int32_t TESSEL_CALL BootLoader_GetFileDesc(int32_t index, uint16_t* type, uint32_t* start, uint32_t* end,
                                           uint32_t* used, char16_t* name, uint32_t capacity,
                                           double* created, double* modified) {
    const CallerLock caller;
    if (index < 0 || index >= TESSEL_MAX_FILES) return Refuse(0);
    const FileEntry entry = CachedEntry(static_cast<std::size_t>(index));
    if (type != nullptr) *type = static_cast<uint16_t>(entry.type);
    if (start != nullptr) *start = AddressOf(entry.words[kFirstSector]);
    if (end != nullptr) *end = AddressOf(entry.words[kEndSector]);
    if (used != nullptr) *used = AddressOf(entry.words[kUsedSectors]);
    if (name != nullptr) platform::CopyTruncated(name, capacity, entry.name);
    if (created != nullptr) *created = entry.created;
    if (modified != nullptr) *modified = entry.modified;
    return Succeed(1);
}

uint16_t TESSEL_CALL BootLoader_GetFileChecksum(int32_t index) {
    const CallerLock caller;
    constexpr uint16_t kNoChecksum = 0xFFFF;
    if (index == TESSEL_BOOT_IMAGE_CLOSE) return XMOSBoot_GetChecksum(TESSEL_BOOT_IMAGE_CLOSE);
    if (index < 0 || index >= TESSEL_MAX_FILES) return Refuse(kNoChecksum);
    return XMOSBoot_GetChecksum(static_cast<uint32_t>(index));
}

uint16_t TESSEL_CALL BootLoader_ComputeFileChecksum(const uint8_t* data, uint32_t size) {
    if (!BufferGiven(data, size)) return Refuse(0);
    return Succeed(SumOfBytes(data, size));
}

int32_t TESSEL_CALL BootLoader_Send(int32_t index, int16_t type, uint32_t start, uint32_t end,
                                    const char16_t* name, const uint8_t* data, uint32_t size,
                                    intptr_t showMessages, TesselProgressCallback callback, uint32_t value) {
    const CallerLock caller;
    const bool bootImage = index == TESSEL_BOOT_IMAGE;
    if (!bootImage && (index < 0 || index >= TESSEL_MAX_FILES)) return FailWith(TESSEL_ERROR_BAD_INDEX, 0);
    // The boot image's area is the module's own: its range is not used.
    if (!BufferGiven(data, size) || size > static_cast<uint32_t>(INT32_MAX) ||
        (!bootImage && !ValidSectorRange(start, end)))
        return Refuse(0);
    if (!Connected()) return 0;
    const bool show = showMessages != 0;
    // A step that was not confirmed but does not stop the upload: its code is the last error of an
    // upload that ends well.
    platform::Dword unconfirmed = platform::kErrorSuccess;
    if (!bootImage) {
        const FileEntry entry = CachedEntry(static_cast<std::size_t>(index));
        const bool rangeChanged =
            AddressOf(entry.words[kFirstSector]) != start || AddressOf(entry.words[kEndSector]) != end;
        if (rangeChanged) {
            if (entry.words[kFirstSector] == 0 && entry.words[kEndSector] == 0)
                XMOSBoot_AllocateFile(index, start, end);
            else if (XMOSBoot_EraseFile(index))
                XMOSBoot_AllocateFile(index, start, end);
        }
        Progress(callback, 10, value);
        const bool typeChanged = static_cast<int16_t>(entry.type) != type;
        if (typeChanged && !XMOSBoot_SetFileType(index, static_cast<uint16_t>(type))) {
            Tell(show, u"Error in Setting Type.");
            unconfirmed = TESSEL_ERROR_TYPE_NOT_SET;
        }
        if (typeChanged || rangeChanged) {
            XMOSBoot_Commit();
            if (!XMOSBoot_BuildFAI()) return FailWith(TESSEL_ERROR_TABLE_NOT_READ, 0);
        }
        // The module may have refused the erase or the allocation: the file must lie where it was
        // asked to, or its data would go to its old sectors.
        const FileEntry placed = CachedEntry(static_cast<std::size_t>(index));
        if (placed.words[kFirstSector] != SectorOf(start) || placed.words[kEndSector] != SectorOf(end)) {
            Tell(show, u"Error in Allocating the File.\nCancelling Upload.");
            return FailWith(TESSEL_ERROR_RANGE_NOT_SET, 0);
        }
    } else {
        Progress(callback, 10, value);
    }
    Progress(callback, 15, value);

    const int32_t formatted = bootImage ? XMOSBoot_FormatBootFile(TESSEL_BOOT_IMAGE) : XMOSBoot_FormatFile(index);
    if (!formatted) {
        Tell(show, u"Error in Format.\nCancelling Upload.");
        return FailWith(TESSEL_ERROR_FORMAT_FAILED, 0);
    }
    Progress(callback, 20, value);

    if (!XMOSBoot_SendFile(bootImage ? TESSEL_BOOT_IMAGE : index, data, static_cast<int32_t>(size), 25, 80,
                           callback, value)) {
        Tell(show, u"Error in Sending the File.\nCancelling Upload.");
        return FailWith(TESSEL_ERROR_DATA_NOT_SENT, 0);
    }
    Progress(callback, 85, value);

    const uint32_t closeNumber = bootImage ? TESSEL_BOOT_IMAGE_CLOSE : static_cast<uint32_t>(index);
    constexpr uint32_t kCloseFailurePauseMs = 1500;
    if (!XMOSBoot_CloseFile(closeNumber)) {
        Tell(show, u"Error in Closing the File.");
        unconfirmed = TESSEL_ERROR_CLOSE_FAILED;
        platform::Sleep(kCloseFailurePauseMs);
    }
    Progress(callback, 90, value);
    platform::Sleep(kClosePauseMs);

    if (!bootImage) {
        if (!XMOSBoot_SetFileNameDate(index, name, LocalTimeNow())) {
            Tell(show, u"Error in Setting Filename.");
            unconfirmed = TESSEL_ERROR_NAME_NOT_SET;
        }
        XMOSBoot_Commit();
    }
    Progress(callback, 95, value);

    // Only the module's own answer proves what it holds; a first answer that does not come is
    // asked for once more.
    uint16_t moduleSum = 0;
    if (!ModuleChecksum(closeNumber, &moduleSum) && !ModuleChecksum(closeNumber, &moduleSum)) {
        Tell(show, u"Error in Reading the Checksum.");
        Debug(u"Error in Reading the Checksum.\n");
        return FailWith(TESSEL_ERROR_CHECKSUM_NOT_READ, 0);
    }
    // Every byte was sent (an odd last one in a padded word): the sums must agree over all of them.
    const uint16_t localSum = LocalChecksum(bootImage, data, size);
    if (moduleSum != localSum) {
        const std::u16string text =
            platform::FormatUtf16("Checksums do not match!\n%04X != %04X", moduleSum, localSum);
        Tell(show, text);
        Debug(text + u"\n");
        return FailWith(TESSEL_ERROR_CHECKSUM, 0);
    }
    Progress(callback, 100, value);
    platform::SetLastError(unconfirmed);
    return 1;
}

}  // extern "C"
