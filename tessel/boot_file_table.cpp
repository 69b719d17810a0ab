#include "tessel/boot_file_table.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "tessel/boot_channel.h"
#include "tessel/last_error.h"
#include "tessel/protocol.h"

namespace tessel {

namespace {

constexpr std::uint32_t kAllocationAnswer = module_answer::kAllocationLength;
constexpr std::uint32_t kFileInfoAnswer = module_answer::kFileInfoLength;
// The file info answer needs more room than kAnswerBufferSize gives, so it has a buffer size of
// its own.
constexpr std::size_t kFileInfoBufferSize = 1024;
constexpr int kTableFlushes = 3;
constexpr std::size_t kAllocationTraceBytes = 158;
constexpr std::size_t kFileInfoTraceBytes = 70;
constexpr std::size_t kDumpLineBytes = 16;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

// On the wire a file is named by its number, index + 1.
std::uint16_t FileNumber(std::size_t index) { return static_cast<std::uint16_t>(index + 1); }

struct FileTable {
    std::mutex lock;
    platform::ForkRenewal lockRenewal{[this] { platform::RenewInPlace(lock); }};
    FileEntry entries[TESSEL_MAX_FILES];
};

FileTable& Table() {
    // Allocated once and never deleted, so the table and its mutex stay usable for code that runs
    // while the process shuts down.
    static auto* table = new FileTable;
    return *table;
}

// Runs change with the mutex held. The mutex is not recursive, so change must not call CachedEntry
// or ChangeEntry. The index is not checked here.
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
        // The last line may be short: 20 bytes give one line of 16 and one of 4.
        const std::size_t end = std::min(count, line + kDumpLineBytes);
        std::string text;
        // Large enough for any int offset: ten digits, the colon, three spaces and the terminator
        // take 15 characters.
        char cell[16];
        std::snprintf(cell, sizeof cell, "%3d:   ", static_cast<int>(line));
        text += cell;
        for (std::size_t i = line; i < end; ++i) {
            std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
            text += cell;
            // Adds a gap after the 8th and the 16th byte of a line.
            if ((i - line) % 8 == 7) text += "  ";
        }
        text += "      ";
        for (std::size_t i = line; i < end; ++i)
            text += std::isalnum(bytes[i]) != 0 && bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : ' ';
        text += "\n";
        Debug(platform::Widen(text));
    }
}

// The answer buffer must hold kAnswerBufferSize bytes; the pointer does not carry its size, and
// the clearing below writes that many.
bool ReadAllocationTable(std::uint8_t* answer, Allocation (&files)[TESSEL_MAX_FILES]) {
    // On a second try this removes the first answer, so old bytes cannot be decoded as new ones.
    std::memset(answer, 0, kAnswerBufferSize);
    // Neither transfer result is checked: the decoder decides from the cleared buffer whether an
    // answer arrived.
    WriteCommand(BootFrame(BootAllocationTable), kTransferParamB, true);
    ReadAnswer(kTransferParamB, answer, kAllocationAnswer, 0, true);
    if (DecodeAllocationTable(answer, files)) return true;
    Debug(u"Send SPI Command: BOOT\\x2B\\x00\n");
    TraceCommandBytes(BootAllocationTable, 0x2B4B, module_answer::kEcho, answer, kAllocationTraceBytes);
    return false;
}

// Replaces only the sector words; names, dates and types come from the file info answers.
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

// The sector words stay, because they come from the allocation table and not from this answer.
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
    // Uses the default flush, so with the read prefix off every file costs at least another 100
    // ms.
    ExchangeCommand(BootFrame(BootFileInfo, number), kQueryParamB, answer, kFileInfoAnswer);
    return ClassifyFileInfo(answer);
}

void ReadFileInfo(std::size_t index) {
    const std::uint16_t number = FileNumber(index);
    std::uint8_t answer[kFileInfoBufferSize];
    FileInfoAnswer info = ExchangeFileInfo(number, answer);
    // Only an unreadable answer is asked for again; Absent is a valid answer and is accepted at
    // once.
    if (info == FileInfoAnswer::Unreadable) info = ExchangeFileInfo(number, answer);
    switch (info) {
    case FileInfoAnswer::Present:
        StoreFileInfo(index, answer);
        break;
    case FileInfoAnswer::Absent:
        ClearFileInfo(index);
        break;
    // The entry is left alone. During a build it was cleared before, so the file keeps its sectors
    // but has no name, dates or type.
    case FileInfoAnswer::Unreadable:
        Debug(platform::FormatUtf16("Send SPI Command: BOOT\\x2F\\x01\\x00\\x%02X\n", number));
        TraceCommandBytes(BootFileInfo, 0x2F81, module_answer::kEcho, answer, kFileInfoTraceBytes);
        break;
    }
}

}  // namespace

// Returns a copy, so the caller can use it without the lock. The index must be below
// TESSEL_MAX_FILES.
FileEntry CachedEntry(std::size_t index) {
    std::lock_guard<std::mutex> lock(Table().lock);
    return Table().entries[index];
}

FileEntry NameCachedEntry(std::size_t index, const char16_t* name, double date) {
    FileEntry entry;
    ChangeEntry(index, [&](FileEntry& cached) {
        if (name != nullptr)
            platform::CopyTruncated(cached.name, kNameCopyLimit + 1,
                                    std::u16string_view(name, platform::Utf16LengthBounded(name, kNameCopyLimit)));
        // The first date given becomes the created date and later ones leave it. Starting from 0,
        // a date of 45000.5 sets both fields, and 45001.0 then changes only the modified date. A
        // date of 1.0 or less never changes the modified date.
        if (cached.created == 0) cached.created = date;
        if (date > 1.0) cached.modified = date;
        entry = cached;
    });
    return entry;
}

std::int32_t BuildFileTable() {
    if (!ModuleConnected()) return 0;
    for (int i = 0; i < kTableFlushes; ++i) FlushModule();
    // Emptied before the first read, so a failed build leaves an empty table instead of an
    // outdated one.
    ClearTable();
    std::uint8_t answer[kAnswerBufferSize];
    Allocation files[TESSEL_MAX_FILES];
    // The second call runs only when the first one failed, so the allocation table is asked for at
    // most twice.
    if (!ReadAllocationTable(answer, files) && !ReadAllocationTable(answer, files)) {
        FailWithNoAnswer();
        // The box must not take the reason away.
        const platform::Dword reason = platform::GetLastError();
        platform::ShowMessageBox(nullptr, u"FAI Error", u"", platform::kMbOk | platform::kMbIconExclamation);
        // Puts back the reason saved before the box was shown.
        return FailWith(reason, 0);
    }
    // The count is in words of two bytes each, hence the factor 2.
    DumpAllocationTable(answer + module_answer::kPayload, 2u * kAllocationWordCount);
    StoreAllocation(files);
    // A file whose info cannot be read does not fail the build; the loop goes on with the next
    // one.
    for (std::size_t index = 0; index < TESSEL_MAX_FILES; ++index) ReadFileInfo(index);
    // Also replaces an error left by one of the file info reads.
    return Succeed(1);
}

}  // namespace tessel
