// The DSP module's command frames and answers as bytes: the layout of the "BOOT" and "USER" command
// frames and of the module's answers, and the name and date block in which the module keeps a
// file's name and dates. Pure: nothing here talks to the device, so every byte can be tested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tessel/tessel.h"

namespace tessel {

// A command frame as it travels on the SPI bus: the family letters, the command byte, the number
// of 16-bit parameter words and the words themselves, high byte first.
namespace module_frame {
constexpr std::size_t kFamily = 0;
constexpr std::size_t kFamilyLength = 4;
constexpr std::size_t kCommand = 4;
constexpr std::size_t kWordCount = 5;
constexpr std::size_t kParameters = 6;
// A file data packet carries 128 words; the echo test, the longest frame, up to 400 bytes.
constexpr std::size_t kPacketDataBytes = 256;
constexpr std::size_t kMaxEchoBytes = 400;
constexpr std::size_t kMaxLength = kParameters + kMaxEchoBytes;
}  // namespace module_frame

// An answer as read back: two bytes the module clocks out while it is addressed, the family, the
// echo of the command byte and the payload words.
namespace module_answer {
constexpr std::size_t kLeadIn = 0;
constexpr std::size_t kFamily = 2;
constexpr std::size_t kEcho = 6;
constexpr std::size_t kWordCount = 7;
constexpr std::size_t kPayload = 8;
// Bytes read per command.
constexpr std::uint32_t kVersionLength = 14;
constexpr std::uint32_t kIdentityLength = 12;   // product, DSP and memory type
constexpr std::uint32_t kMemorySizeLength = 22;
constexpr std::uint32_t kAllocationLength = 168;
constexpr std::uint32_t kFileInfoLength = 278;
constexpr std::uint32_t kChecksumLength = 12;
// The memory code of a memory size answer: the third identity byte.
constexpr std::size_t kMemoryCode = kPayload + 2;
}  // namespace module_answer

constexpr char kBootFamily[] = "BOOT";
constexpr char kUserFamily[] = "USER";

// Command bytes of the module's boot monitor and of its music program.
enum ModuleCommand : std::uint8_t {
    BootRun = 0x03,
    BootProductType = 0x08,
    BootDspType = 0x09,
    BootMemoryType = 0x0A,
    BootVersion = 0x0B,
    BootSetFileType = 0x28,
    BootChecksum = 0x29,
    BootAllocateFile = 0x2A,
    BootAllocationTable = 0x2B,
    BootSetFileNameDate = 0x2C,
    BootEraseFile = 0x2D,
    BootFileInfo = 0x2F,
    BootFormatFile = 0x30,
    BootFileData = 0x31,
    BootCloseFile = 0x32,
    BootCommit = 0x33,
    BootFormatBootFile = 0x3A,
    UserEcho = 0x38,
    UserItemName = 0x39,
    UserSource = 0x3A,
    UserLineOut = 0x3B,
    UserMute = 0x3C,
    UserLoadFilter = 0x3D,
    UserLoadAlgorithm = 0x3E,
    UserReset = 0x3F,
};

// The module's answer to a file-info request for a number it has no file under: the command byte
// with bit 7 set.
constexpr std::uint8_t kNoSuchFileEcho = BootFileInfo | 0x80;

// Filler the module clocks out when its answer is not ready.
constexpr std::uint8_t kModuleFiller = 0xCC;

// Builds one command frame in a fixed buffer; the word count follows the words added unless it is
// set explicitly (the naming command announces fewer words than it carries).
class CommandFrame {
public:
    CommandFrame(const char* family, std::uint8_t command);
    void AddWord(std::uint16_t word);
    // Bytes as they are, after the words; the frame is cut at its maximum length.
    void AddBytes(const std::uint8_t* bytes, std::size_t count);
    void SetWordCount(std::uint8_t count);
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }

private:
    std::array<std::uint8_t, module_frame::kMaxLength> bytes_{};
    std::size_t size_ = module_frame::kParameters;
    bool countFixed_ = false;
};

// The 128-byte block in which the module keeps a name and two dates.
namespace name_date_block {
constexpr std::size_t kSize = 128;
constexpr std::size_t kName = 0;
constexpr std::size_t kNameLength = 64;
constexpr std::size_t kModified = 64;
constexpr std::size_t kCreated = 84;
constexpr std::size_t kDateField = 20;  // 19 characters and a terminator
constexpr std::uint8_t kFiller = '*';
constexpr std::uint8_t kNone = 0xFF;  // a field that starts with it holds nothing
}  // namespace name_date_block

using NameDateBlock = std::array<std::uint8_t, name_date_block::kSize>;

// "2015-03-07 14:05:09" for a variant time; empty when the date cannot be converted.
std::string DateText(double variantTime);
// Reads a date text from a field of at most fieldLength bytes; 0 when it is no valid date.
double ParseDate(const std::uint8_t* field, std::size_t fieldLength);

// The block as Tessel sends it: name (8-bit) and the two date texts, every other byte and every
// 0x00, 0xCC and 0xFF replaced by '*', each byte pair swapped for the wire.
NameDateBlock EncodeNameDateBlock(const std::u16string& name, double modified, double created);

// A block as read from the wire, decoded: pairs swapped back, '*' read as 0.
struct NameAndDates {
    std::u16string name;
    double modified = 0;
    double created = 0;
};
NameAndDates DecodeNameDateBlock(const std::uint8_t* wire);

// The 8-bit name bytes as wide characters: at most capacity - 1 of the first limit bytes, always
// terminated (capacity 0 writes nothing).
void WidenName(const std::uint8_t* bytes, std::size_t limit, char16_t* out, std::size_t capacity);

// The local file checksum: the 16-bit sum of the bytes.
std::uint16_t SumOfBytes(const std::uint8_t* data, std::size_t size);

// ---- Reading the module's answers. Each takes an answer buffer that was zeroed before the
// exchange and holds at least the bytes read for that command (module_answer).

// "2.58" from the version word.
std::u16string VersionText(const std::uint8_t* answer);
// The product's name for a known product code, else its bytes and code.
std::u16string ProductText(const std::uint8_t* answer);
// The four identity bytes of the DSP and memory type answers, "41 44 53 50".
std::u16string IdentityBytesText(const std::uint8_t* answer);
// The module's memory in bytes for the memory code of a memory size answer; 0 for no chip or a
// code not known (with its debug line).
std::uint32_t MemorySizeOf(const std::uint8_t* answer);
// The module's filler in place of the identity bytes: its answer was not ready.
bool IdentityIsFiller(const std::uint8_t* answer);
// A memory size answer that names a chip: not filler, not "no chip", not 0.
bool MemoryAnswerUsable(const std::uint8_t* answer);

// The command byte the module echoes in its answer.
std::uint8_t AnswerEcho(const std::uint8_t* answer);

// The allocation table: five words for each file, in file-number order.
constexpr std::size_t kAllocationWords = 5;
constexpr std::uint8_t kAllocationWordCount = TESSEL_MAX_FILES * kAllocationWords;  // 75
struct Allocation {
    std::uint16_t words[kAllocationWords] = {};
};
// True, with every file's words, when the answer is the allocation table (echo, word count).
bool DecodeAllocationTable(const std::uint8_t* answer, Allocation (&files)[TESSEL_MAX_FILES]);

// A file-info answer: the file, "no such file", or anything else.
enum class FileInfoAnswer { Present, Absent, Unreadable };
FileInfoAnswer ClassifyFileInfo(const std::uint8_t* answer);
struct FileInfo {
    std::uint32_t type = 0;
    NameAndDates label;
};
// The type and the name and date block of an answer classified Present.
FileInfo DecodeFileInfo(const std::uint8_t* answer);

// True, with the module's checksum, when the answer is the checksum command's own: its echo and
// its two words (file number, sum). A missing or refused answer is no checksum, whatever it holds.
bool DecodeChecksum(const std::uint8_t* answer, std::uint16_t* sum);

}  // namespace tessel
