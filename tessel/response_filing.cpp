/*
 * Turns one input report into updates of the shared device state and a FiledReport that tells the
 * caller what came of it. File runs its checks in a fixed order and returns at the first that
 * stops it, so the result shows how far the report got. A new response goes on to Dispatch, which
 * picks the store by response code; answers with a length field pass through FileData. Stores are
 * written under storeLock, while the status, GPIO and ADC values are stored without it.
 */
#include "tessel/response_filing.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/debug_output.h"
#include "platform/utf16.h"
#include "tessel/device_state.h"

namespace tessel {

namespace {

// Reads bounded by the report: bytes past its end read as zero.
std::uint16_t Field16(const std::uint8_t* report, std::size_t length, std::size_t offset) {
    // A word that straddles the end reads as 0 as a whole: at offset 10 of an 11-byte report, 12
    // <= 11 fails.
    return offset + 2 <= length ? platform::ReadLe16(report + offset) : 0;
}

std::uint32_t Field32(const std::uint8_t* report, std::size_t length, std::size_t offset) {
    return offset + 4 <= length ? platform::ReadLe32(report + offset) : 0;
}

// Copies size bytes from the report into a store; what lies past the report's end is zero.
void CopyField(std::uint8_t* store, const std::uint8_t* report, std::size_t length,
               std::size_t offset, std::size_t size) {
    std::memset(store, 0, size);
    // With size 40, offset 30 and length 64, 34 bytes are copied and the last 6 stay zero. The
    // offset test must come first, since the unsigned length - offset would wrap.
    if (offset < length) std::memcpy(store, report + offset, std::min(size, length - offset));
}

bool MagicValid(const std::uint8_t* report, std::size_t length) {
    return Field16(report, length, in::kMagic) == kReportMagic;
}

// Only these four words enter the checksum; the status byte and the sequence do not.
bool ChecksumValid(const std::uint8_t* report, std::size_t length) {
    return Field16(report, length, in::kChecksum) ==
           InputChecksum(Field16(report, length, in::kAdcWord),
                         Field16(report, length, in::kResponseCode),
                         Field16(report, length, in::kMagic), Field16(report, length, in::kGpioIn));
}

// Runs before the checksum test, so a report that fails it has still updated these values.
void TakeLiveValues(const std::uint8_t* report, std::size_t length) {
    DeviceState& state = State();
    state.gpioInWord.store(Field16(report, length, in::kGpioIn));
    const std::uint16_t adcWord = Field16(report, length, in::kAdcWord);
    // The high bits pick the channel, so one report refreshes one reading and the others keep
    // their last value.
    state.adcValues[adcWord >> kAdcChannelShift].store(adcWord & kAdcReadingMask);
}

void DebugProductName(const std::uint8_t* record) {
    // One byte longer than the text and zeroed, so the name is terminated even when the record's
    // text fills its field.
    char name[kProductNameRecordSize - kProductNameTextOffset + 1] = {};
    std::memcpy(name, record + kProductNameTextOffset, sizeof name - 1);
    platform::DebugOutput(u"HID: ProductName: ");
    platform::DebugOutput(platform::Widen(name));
    platform::DebugOutput(u"\n");
}

}  // namespace

FiledReport ResponseFiling::File(const std::uint8_t* report, std::size_t length) {
    FiledReport filed;
    // Stored ahead of the magic test; a report too short to hold it leaves the previous status in
    // place.
    if (length > in::kStatus) State().statusByte.store(report[in::kStatus]);
    filed.magicValid = MagicValid(report, length);
    if (!filed.magicValid) return filed;
    TakeLiveValues(report, length);
    filed.checksumValid = ChecksumValid(report, length);
    if (!filed.checksumValid) return filed;
    filed.sequence = length > in::kSequence ? report[in::kSequence] : 0;
    // A repeated sequence ends here with both validity flags set and actedOn false.
    if (filed.sequence == lastSequence_) return filed;
    lastSequence_ = filed.sequence;
    if ((State().statusByte.load() & kStatusDataValid) == 0) return filed;
    filed.actedOn = true;
    filed.responseCode = Field16(report, length, in::kResponseCode);
    Dispatch(report, length, &filed);
    return filed;
}

void ResponseFiling::FileData(const std::uint8_t* report, std::size_t length,
                              std::size_t lengthOffset, std::size_t dataOffset, std::size_t limit,
                              std::uint8_t* store, const char* corruptFormat, FiledReport* filed) {
    const std::uint16_t dataLength = Field16(report, length, lengthOffset);
    // Set before the length test, so a corrupt answer still counts as one; its store is left
    // untouched.
    filed->answersCommand = true;
    if (dataLength >= limit) {
        filed->lengthCorrupt = true;
        platform::DebugOutput(platform::FormatUtf16(corruptFormat, dataLength));
        return;
    }
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    // Bytes the report does not carry are not filed: the length says what arrived.
    const std::size_t carried = dataOffset < length ? std::min<std::size_t>(dataLength, length - dataOffset) : 0;
    // With dataLength 100, dataOffset 20 and a 64-byte report, 44 bytes are filed. Older bytes
    // behind them are not cleared here, so filed->dataLength marks where the new data ends.
    std::memcpy(store, report + dataOffset, carried);
    filed->dataLength = carried;
}

void ResponseFiling::Dispatch(const std::uint8_t* report, std::size_t length, FiledReport* filed) {
    DeviceState& state = State();
    auto fileRecord = [&](std::uint8_t* store, std::size_t offset, std::size_t size) {
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        CopyField(store, report, length, offset, size);
        filed->answersCommand = true;
        filed->dataLength = size;
    };
    switch (filed->responseCode) {
    case CmdGetProductName: {
        fileRecord(state.productNameStore, product_name_response::kRecord, kProductNameRecordSize);
        // A second copy from the report lets the debug output run after the lock is released.
        std::uint8_t record[kProductNameRecordSize];
        CopyField(record, report, length, product_name_response::kRecord, sizeof record);
        DebugProductName(record);
        break;
    }
    // FileData refuses a length equal to its limit, hence the + 1. Flash data shares its store
    // with SPI answers, so the later one overwrites the earlier.
    case CmdReadFlash:
        // "At most 256" is the flash's own limit; the SPI and TEDS limits are "below 486".
        FileData(report, length, flash_response::kLength, flash_response::kData,
                 flash_response::kMaxLength + 1, state.spiResponseStore,
                 "HID: Corrupted Data Length (0x%04X)\n", filed);
        break;
    case CmdSpiTransfer:
    case CmdSpiBatch:
        FileData(report, length, spi_response::kLength, spi_response::kData,
                 spi_response::kLengthLimit, state.spiResponseStore,
                 "HID: Corrupted Data Length (0x%04X)\n", filed);
        break;
    case CmdVeyraReport: {
        // Pushed by the device whenever it likes: stored, but it answers no command.
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        // Both words are written under one lock, so a reader holding it sees a matching pair.
        state.veyraStore[0] = Field32(report, length, veyra_response::kFirst);
        state.veyraStore[1] = Field32(report, length, veyra_response::kSecond);
        break;
    }
    case CmdGetPins:
        fileRecord(state.pinResponseStore, pin_response::kRecord, kPinRecordSize);
        break;
    case CmdReadCalibration:
        fileRecord(state.calibrationStore, calibration_response::kRecord, kCalibrationRecordSize);
        break;
    case CmdTeds:
        FileData(report, length, teds_response::kLength, teds_response::kData,
                 teds_response::kLengthLimit, state.tedsResponseStore,
                 "TEDS: Corrupted Data Length (0x%04X)\n", filed);
        break;
    // An unknown code leaves answersCommand false, though actedOn is already true.
    default:
        break;
    }
}

}  // namespace tessel
