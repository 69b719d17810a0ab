/*
 * Builds the bytes of outgoing command frames and turns answer buffers into texts, sizes,
 * allocation words, file information and checksums. A frame starts after its fixed header and
 * grows as words and raw bytes are appended, cut off at the buffer's end. Answers are read at
 * fixed offsets with no length passed in, so the caller's buffer must cover them. The allocation
 * and checksum decoders test echo and word count themselves, while file information has to be
 * classified before it is decoded. The name and date block is encoded and decoded with the same
 * pair swap and '*' filler.
 */
#include "tessel/boot_frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "platform/debug_output.h"
#include "platform/utf16.h"
#include "platform/variant_time.h"

namespace tessel {

namespace {

// The identity fields: four bytes from the first payload word on.
constexpr std::size_t kIdentityBytes = 4;
// The first payload word is the file number, so the sum lies in bytes 10 and 11, the last two of
// the 12 read for this command.
constexpr std::size_t kChecksumWord = module_answer::kPayload + 2;
constexpr std::uint8_t kChecksumWordCount = 2;  // the file number and the sum
constexpr std::uint32_t kKiB = 1024;

constexpr std::uint8_t kFileInfoWordCount = 0x81;  // 129 words
constexpr std::uint8_t kNoSuchFileWordCount = 1;
// Byte 17 of the answer: the low byte of the fifth payload word, as words travel high byte first.
constexpr std::size_t kFileInfoType = module_answer::kPayload + 9;
// 130 bytes before the block and its own 128 make 258, exactly the 129 words the answer must
// announce.
constexpr std::size_t kFileInfoBlock = module_answer::kPayload + 130;

std::uint8_t WordCount(const std::uint8_t* answer) { return answer[module_answer::kWordCount]; }

struct ProductName {
    std::uint32_t code;
    const char16_t* name;
};
// Matched against all four identity bytes read as one big-endian number, so a product differing in
// a single byte is unknown.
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
// Several codes share a size. Sizes are in KiB; the largest, 4096, becomes 4194304 bytes and fits
// 32 bits easily.
constexpr MemoryChip kMemoryChips[] = {
    {0x49, 128},  {0x43, 256},  {0x04, 512},  {0x44, 512},  {0x48, 512},  {0x8D, 512},
    {0x80, 1024}, {0x8E, 1024}, {0xC7, 1024}, {0x20, 2048}, {0x40, 2048}, {0x41, 2048},
    {0x46, 2048}, {0x61, 2048}, {0x47, 4096},
};
constexpr std::uint8_t kNoChip = 0xFF;

// A date of the calendar with four-digit year and a time of day.
bool IsCalendarTime(const platform::SystemTime& t) {
    constexpr unsigned kFirstYear = 100, kLastYear = 9999;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays below. The lower year limit turns away
    // two-digit years such as 15.
    if (t.year < kFirstYear || t.year > kLastYear || t.month < 1 || t.month > 12) return false;
    // 2024 and 2000 are leap years, 1900 is not.
    const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
    const unsigned days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    return t.day >= 1 && t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60;
}

}  // namespace

// ---- Frames --------------------------------------------------------------------------------

CommandFrame::CommandFrame(const char* family, std::uint8_t command) {
    std::memcpy(bytes_.data() + module_frame::kFamily, family, module_frame::kFamilyLength);
    bytes_[module_frame::kCommand] = command;
    bytes_[module_frame::kWordCount] = 0;
}

// A word that does not fit is dropped whole and not counted. The 400 parameter bytes hold at most
// 200 words, so the one-byte count cannot wrap.
void CommandFrame::AddWord(std::uint16_t word) {
    if (size_ + 2 > bytes_.size()) return;
    platform::WriteBe16(bytes_.data() + size_, word);
    size_ += 2;
    if (!countFixed_) ++bytes_[module_frame::kWordCount];
}

// Leaves the word count alone: a caller that adds raw bytes has to announce them with
// SetWordCount. size_ never passes the buffer's size, so the subtraction cannot wrap.
void CommandFrame::AddBytes(const std::uint8_t* bytes, std::size_t count) {
    count = std::min(count, bytes_.size() - size_);
    if (count != 0) std::memcpy(bytes_.data() + size_, bytes, count);
    size_ += count;
}

// From here on AddWord no longer changes the count. SendFileData relies on an independent count:
// for 5 data bytes it announces 3 words while the frame still carries the full 256-byte packet.
void CommandFrame::SetWordCount(std::uint8_t count) {
    bytes_[module_frame::kWordCount] = count;
    countFixed_ = true;
}

// ---- The module's answers ------------------------------------------------------------------

std::u16string VersionText(const std::uint8_t* answer) {
    const unsigned version = platform::ReadBe16(answer + module_answer::kPayload);
    // The remainder is padded to two digits: 205 gives "2.05", not "2.5".
    return platform::FormatUtf16("%u.%02u", version / 100, version % 100);
}

std::u16string ProductText(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    const std::uint32_t code = platform::ReadBe32(bytes);
    for (const ProductName& product : kProducts)
        if (product.code == code) return product.name;
    // An answer buffer that was never filled ends here too, as "00 00 00 00 [00000000]".
    return platform::FormatUtf16("%02X %02X %02X %02X [%08X]", bytes[0], bytes[1], bytes[2], bytes[3],
                                 static_cast<unsigned>(code));
}

std::u16string IdentityBytesText(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    return platform::FormatUtf16("%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::uint8_t AnswerEcho(const std::uint8_t* answer) { return answer[module_answer::kEcho]; }

bool IdentityIsFiller(const std::uint8_t* answer) {
    const std::uint8_t* bytes = answer + module_answer::kPayload;
    return std::all_of(bytes, bytes + kIdentityBytes, [](std::uint8_t b) { return b == kModuleFiller; });
}

// A buffer left zeroed by a failed exchange has code 0 and is not usable. A code missing from
// kMemoryChips does count as usable here; MemorySizeOf then gives 0 for it.
bool MemoryAnswerUsable(const std::uint8_t* answer) {
    const std::uint8_t code = answer[module_answer::kMemoryCode];
    return !IdentityIsFiller(answer) && code != 0x00 && code != kNoChip;
}

std::uint32_t MemorySizeOf(const std::uint8_t* answer) {
    const std::uint8_t code = answer[module_answer::kMemoryCode];
    if (code == kNoChip) {
        platform::DebugOutput(u"Memory: No Chip!\n");
        return 0;
    }
    for (const MemoryChip& chip : kMemoryChips)
        if (chip.code == code) return chip.kib * kKiB;
    platform::DebugOutput(u"Memory: Unknown Chip\n");
    return 0;
}

// Word w of a file lies at payload byte 2 * (file * 5 + w): the end sector of file 2 is at 2 * 12
// = 24, byte 32 of the answer. When the result is false, files is left untouched.
bool DecodeAllocationTable(const std::uint8_t* answer, Allocation (&files)[TESSEL_MAX_FILES]) {
    if (AnswerEcho(answer) != BootAllocationTable || WordCount(answer) != kAllocationWordCount) return false;
    for (std::size_t file = 0; file < TESSEL_MAX_FILES; ++file)
        for (std::size_t w = 0; w < kAllocationWords; ++w)
            files[file].words[w] =
                platform::ReadBe16(answer + module_answer::kPayload + 2 * (file * kAllocationWords + w));
    return true;
}

// Echo and word count must agree: 0x2F with 129 words is a file, 0xAF with 1 word is no file.
// Either echo with another count is Unreadable, so a damaged answer is not mistaken for an absent
// file.
FileInfoAnswer ClassifyFileInfo(const std::uint8_t* answer) {
    const std::uint8_t echo = AnswerEcho(answer);
    if (echo == kNoSuchFileEcho && WordCount(answer) == kNoSuchFileWordCount) return FileInfoAnswer::Absent;
    if (echo == BootFileInfo && WordCount(answer) == kFileInfoWordCount) return FileInfoAnswer::Present;
    return FileInfoAnswer::Unreadable;
}

FileInfo DecodeFileInfo(const std::uint8_t* answer) {
    FileInfo info;
    info.type = answer[kFileInfoType];
    info.label = DecodeNameDateBlock(answer + kFileInfoBlock);
    return info;
}

// On false, *sum keeps its old value. A null sum only checks that the answer is valid.
bool DecodeChecksum(const std::uint8_t* answer, std::uint16_t* sum) {
    if (AnswerEcho(answer) != BootChecksum || WordCount(answer) != kChecksumWordCount) return false;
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
    // Cut to 19 characters so that the text and its terminator fit the 20-byte date field.
    return std::string(text).substr(0, name_date_block::kDateField - 1);
}

double ParseDate(const std::uint8_t* field, std::size_t fieldLength) {
    constexpr unsigned kFieldMax = 0xFFFF;  // a SYSTEMTIME field; larger numbers saturate
    std::size_t at = 0;
    // Past the field's end this reads as 0, which stops both lambdas below, so the field needs no
    // terminator.
    auto here = [&]() -> std::uint8_t { return at < fieldLength ? field[at] : 0; };
    auto number = [&]() -> std::uint16_t {
        while (here() == ' ') ++at;
        unsigned value = 0;
        while (here() >= '0' && here() <= '9') {
            // Saturating at each step keeps the product far from overflow, and 65535 is then
            // refused by IsCalendarTime instead of wrapping to a plausible number.
            value = std::min(kFieldMax, value * 10 + (here() - '0'));
            ++at;
        }
        return static_cast<std::uint16_t>(value);
    };
    // The test for 0 is needed because strchr also finds the string's own terminator; without it
    // the loop would never stop at the end of the text.
    auto skip = [&](const char* separators) {
        while (here() != 0 && std::strchr(separators, here()) != nullptr) ++at;
    };
    // Missing numbers come out as 0: "2015-03-07" is midnight of that day, while "2015" has month
    // 0 and is refused.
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
        // One byte of the field stays free for the terminator, so a full field cannot run into the
        // next.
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
        // The block holds one byte per character; what lies above 0xFF becomes '?'.
        narrow += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    put(kName, narrow, kNameLength);
    // A date that cannot be converted writes no date: its field stays filler.
    if (const std::string text = DateText(modified); !text.empty()) put(kModified, text, kDateField);
    if (const std::string text = DateText(created); !text.empty()) put(kCreated, text, kDateField);
    NameDateBlock wire;
    for (std::size_t i = 0; i < kSize; ++i) {
        const std::uint8_t b = plain[i];
        // 0xFF at a field's start means an empty field and 0xCC is the module's not-ready filler,
        // so neither goes out as text. Terminators go out as '*' as well, which the decoder reads
        // back as 0.
        const bool filler = !written[i] || b == 0x00 || b == kModuleFiller || b == kNone;
        // i ^ 1 swaps neighbours: "AB" travels as "BA". kSize is even, so the index stays inside
        // the block.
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
    // One longer than the field, so a name filling all 64 bytes without a terminator is kept
    // whole.
    char16_t name[kNameLength + 1] = {};
    WidenName(plain.data() + kName, kNameLength, name, kNameLength + 1);
    result.name = name;
    result.modified = plain[kModified] == kNone ? 0 : ParseDate(plain.data() + kModified, kDateField);
    result.created = plain[kCreated] == kNone ? 0 : ParseDate(plain.data() + kCreated, kDateField);
    return result;
}

// Both limits are tested before bytes[count] is read, so the source needs no terminator. Each byte
// becomes the character of the same number, 0xE9 giving U+00E9.
void WidenName(const std::uint8_t* bytes, std::size_t limit, char16_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    std::size_t count = 0;
    while (count < limit && count + 1 < capacity && bytes[count] != 0) {
        out[count] = bytes[count];
        ++count;
    }
    out[count] = 0;
}

// Wraps modulo 65536: 300 bytes of 0xFF add up to 76500 and give 10964. Null data gives 0 whatever
// the size.
std::uint16_t SumOfBytes(const std::uint8_t* data, std::size_t size) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; data != nullptr && i < size; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
    return sum;
}

}  // namespace tessel
