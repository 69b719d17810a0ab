#include "tessel/boot_upload.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "platform/variant_time.h"
#include "tessel/boot_channel.h"
#include "tessel/boot_file_commands.h"
#include "tessel/boot_file_table.h"
#include "tessel/last_error.h"

namespace tessel {

namespace {

constexpr std::uint32_t kShortAnswer = 8;  // a data packet's
constexpr std::size_t kPacketBytes = module_frame::kPacketDataBytes;
constexpr std::uint32_t kPacketPauseMs = 10;
constexpr std::uint32_t kClosePauseMs = 2000;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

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

}  // namespace

std::int32_t SendFileData(const std::uint8_t* data, std::int32_t size, std::uint32_t progressFrom,
                          std::uint32_t progressTo, TesselProgressCallback callback, std::uint32_t value) {
    if (size < 0 || !BufferGiven(data, static_cast<std::uint32_t>(size))) return Refuse(0);
    if (!ModuleConnected()) return 0;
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
        if (transferred && AnswerEcho(answer) == BootFileData) return true;
        FailWithNoAnswer();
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

std::int32_t Upload(std::int32_t index, std::int16_t type, std::uint32_t start, std::uint32_t end,
                    const char16_t* name, const std::uint8_t* data, std::uint32_t size, bool show,
                    TesselProgressCallback callback, std::uint32_t value) {
    const bool bootImage = index == TESSEL_BOOT_IMAGE;
    if (!bootImage && (index < 0 || index >= TESSEL_MAX_FILES)) return FailWith(TESSEL_ERROR_BAD_INDEX, 0);
    // The boot image's area is the module's own: its range is not used.
    if (!BufferGiven(data, size) || size > static_cast<std::uint32_t>(INT32_MAX) ||
        (!bootImage && !ValidSectorRange(start, end)))
        return Refuse(0);
    if (!ModuleConnected()) return 0;
    // A step that was not confirmed but does not stop the upload: its code is the last error of an
    // upload that ends well.
    platform::Dword unconfirmed = platform::kErrorSuccess;
    if (!bootImage) {
        const FileEntry entry = CachedEntry(static_cast<std::size_t>(index));
        const bool rangeChanged =
            AddressOf(entry.words[kFirstSector]) != start || AddressOf(entry.words[kEndSector]) != end;
        if (rangeChanged) {
            if (entry.words[kFirstSector] == 0 && entry.words[kEndSector] == 0)
                AllocateFile(index, start, end);
            else if (EraseFile(index))
                AllocateFile(index, start, end);
        }
        Progress(callback, kProgressPlaced, value);
        const bool typeChanged = static_cast<std::int16_t>(entry.type) != type;
        if (typeChanged && !SetFileType(index, static_cast<std::uint16_t>(type))) {
            Tell(show, u"Error in Setting Type.");
            unconfirmed = TESSEL_ERROR_TYPE_NOT_SET;
        }
        if (typeChanged || rangeChanged) {
            CommitFiles();
            if (!BuildFileTable()) return FailWith(TESSEL_ERROR_TABLE_NOT_READ, 0);
        }
        // The module may have refused the erase or the allocation: the file must lie where it was
        // asked to, or its data would go to its old sectors.
        const FileEntry placed = CachedEntry(static_cast<std::size_t>(index));
        if (placed.words[kFirstSector] != SectorOf(start) || placed.words[kEndSector] != SectorOf(end)) {
            Tell(show, u"Error in Allocating the File.\nCancelling Upload.");
            return FailWith(TESSEL_ERROR_RANGE_NOT_SET, 0);
        }
    } else {
        Progress(callback, kProgressPlaced, value);
    }
    Progress(callback, kProgressTyped, value);

    const std::int32_t formatted = bootImage ? FormatBootFile(TESSEL_BOOT_IMAGE) : FormatFile(index);
    if (!formatted) {
        Tell(show, u"Error in Format.\nCancelling Upload.");
        return FailWith(TESSEL_ERROR_FORMAT_FAILED, 0);
    }
    Progress(callback, kProgressFormatted, value);

    if (!SendFileData(data, static_cast<std::int32_t>(size), kProgressDataFirst, kProgressDataLast, callback,
                      value)) {
        Tell(show, u"Error in Sending the File.\nCancelling Upload.");
        return FailWith(TESSEL_ERROR_DATA_NOT_SENT, 0);
    }
    Progress(callback, kProgressSent, value);

    const std::uint32_t closeNumber = bootImage ? TESSEL_BOOT_IMAGE_CLOSE : static_cast<std::uint32_t>(index);
    constexpr std::uint32_t kCloseFailurePauseMs = 1500;
    if (!CloseFile(closeNumber)) {
        Tell(show, u"Error in Closing the File.");
        unconfirmed = TESSEL_ERROR_CLOSE_FAILED;
        platform::Sleep(kCloseFailurePauseMs);
    }
    Progress(callback, kProgressClosed, value);
    platform::Sleep(kClosePauseMs);

    if (!bootImage) {
        if (!SetFileNameDate(index, name, LocalTimeNow())) {
            Tell(show, u"Error in Setting Filename.");
            unconfirmed = TESSEL_ERROR_NAME_NOT_SET;
        }
        CommitFiles();
    }
    Progress(callback, kProgressNamed, value);

    // Only the module's own answer proves what it holds; a first answer that does not come is
    // asked for once more.
    std::uint16_t moduleSum = 0;
    if (!ReadModuleChecksum(closeNumber, &moduleSum) && !ReadModuleChecksum(closeNumber, &moduleSum)) {
        Tell(show, u"Error in Reading the Checksum.");
        Debug(u"Error in Reading the Checksum.\n");
        return FailWith(TESSEL_ERROR_CHECKSUM_NOT_READ, 0);
    }
    // Every byte was sent (an odd last one in a padded word): the sums must agree over all of them.
    const std::uint16_t localSum = LocalChecksum(bootImage, data, size);
    if (moduleSum != localSum) {
        const std::u16string text =
            platform::FormatUtf16("Checksums do not match!\n%04X != %04X", moduleSum, localSum);
        Tell(show, text);
        Debug(text + u"\n");
        return FailWith(TESSEL_ERROR_CHECKSUM, 0);
    }
    Progress(callback, kProgressVerified, value);
    platform::SetLastError(unconfirmed);
    return 1;
}

}  // namespace tessel
