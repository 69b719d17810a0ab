// Device operations on top of the connection: SPI, flash and TEDS transfers, pins, device state and
// records. Each stages one command and follows the command transaction in its own variant.
#include "tessel/operations.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/utf16.h"
#include "tessel/connection.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

constexpr std::uint32_t kFlashBusyLimitMs = 1000;
constexpr std::uint32_t kFlashReadBusyLimitMs = 500;
constexpr std::uint32_t kRecordBusyLimitMs = 1000;
constexpr std::uint32_t kFlashReadPauseMs = 100;
constexpr std::uint16_t kNoPinWord = 0xFFFF;
constexpr std::uint16_t kNoAdcChannel = 0xFFFF;
constexpr std::int32_t kCommandFailed = -1;

// The DSP status query.
constexpr std::uint16_t kStatusSpiParamB = 50;
constexpr std::size_t kStatusBufferSize = 148;
constexpr std::uint32_t kStatusAnswerWithPrefix = 72;
constexpr std::uint32_t kStatusAnswerWithoutPrefix = 70;
constexpr std::uint32_t kStatusTimeLimitMs = 2500;
constexpr std::size_t kStatusWords = 16;
constexpr std::size_t kStatusTagOffset = 2;
constexpr std::size_t kStatusWordsOffset = 6;
constexpr std::uint8_t kStatusCommand[] = {'S', 'T', 'A', 'T'};
constexpr std::uint8_t kReadPrefix[] = {'R', 'D'};
constexpr std::uint8_t kFillerBytes[] = {0x00, 0xAA, 0x33};

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

void Fail(platform::Dword error) { platform::SetLastError(error); }

// A length the report or the stores cannot hold is refused before anything is sent.
bool Refuse(const char16_t* what) {
    Debug(what);
    Fail(platform::kErrorInvalidParameter);
    return false;
}

bool TransferFits(const Connection& connection, std::size_t dataOffset, std::uint32_t length,
                  const void* data) {
    if (length != 0 && data == nullptr) return false;
    return dataOffset <= connection.OutputLength() && length <= connection.OutputLength() - dataOffset;
}

bool AnswerFits(std::uint32_t rxLength, const void* rxData) {
    return rxLength <= kMaxSpiResponse && (rxLength == 0 || rxData != nullptr);
}

void ClearStore(std::uint8_t* store, std::size_t size) {
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    std::memset(store, 0, size);
}

void CopyFromStore(void* destination, const std::uint8_t* store, std::size_t count) {
    if (destination == nullptr || count == 0) return;
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    std::memcpy(destination, store, count);
}

// Steps 2 and 3 of the transaction for waits without a limit of the device's own: a device that
// stays busy ends the operation with ERROR_INTERNAL_ERROR instead of holding the caller.
bool WaitUntilNotBusy(Connection& connection) {
    connection.FreshStatus();
    if (connection.BusyWait(kNoBusyLimit) == BusyWaitResult::GaveUp) {
        Fail(platform::kErrorInternalError);
        return false;
    }
    return true;
}

// Steps 2 to 7 for the commands that only need the device's acknowledgement.
bool AcknowledgedCommand(Connection& connection, std::uint16_t code, const char16_t* errorText,
                         const std::function<void(StagingWriter&)>& payload) {
    connection.FreshStatus();
    connection.BusyWait(kRecordBusyLimitMs);
    if (payload) connection.Stage(payload);
    connection.SendCommand(code);
    connection.WaitReport();
    return CheckCommandStatus(errorText);
}

// The response wait of the record queries: false, with its two lines and ERROR_INTERNAL_ERROR,
// when no response came within the limit.
bool RecordResponse(Connection& connection) {
    if (connection.WaitResponse()) return true;
    Debug(u"Invalid SPI Response.\n");
    Debug(u"SPI Complete.\n");
    Fail(platform::kErrorInternalError);
    return false;
}

// Step 8 of the SPI and TEDS transfers: the answer is copied whether or not it came (zeros
// then), and a missing one fails the transfer.
bool TransferResponse(Connection& connection, const std::uint8_t* store, std::uint8_t* rxData,
                      std::uint32_t rxLength, const char16_t* invalidLine, const char16_t* validLine,
                      const char16_t* completeLine) {
    connection.ResponseEvent().Wait(kResponseWaitMs);
    CopyFromStore(rxData, store, rxLength);
    if (!connection.ResponseEvent().IsSet()) {
        Debug(invalidLine);
        Debug(completeLine);
        Fail(platform::kErrorInternalError);
        return false;
    }
    Debug(validLine);
    return true;
}

void StageSpiHeader(StagingWriter& w, std::uint16_t target, std::uint16_t gpioMask, int controlFlag,
                    std::uint16_t paramA, std::uint16_t paramB, std::uint32_t rxLength) {
    w.Put16(spi_transfer::kControlWord,
            controlFlag != 0 ? spi_transfer::kControlFlagged : spi_transfer::kControlPlain);
    w.Put16(spi_transfer::kParamA, paramA);
    w.Put16(spi_transfer::kParamB, paramB);
    w.Put16(spi_transfer::kTarget, target);
    w.Put16(spi_transfer::kGpioMask, gpioMask);
    w.Put16(spi_transfer::kRxLength, static_cast<std::uint16_t>(rxLength));
}

void Settle() {
    platform::Sleep(kSettleMs);
    platform::SetLastError(platform::kErrorSuccess);
}

}  // namespace

SpiChannelSettings& SpiChannel() {
    static SpiChannelSettings settings;
    return settings;
}

void WaitForModuleAnswer(std::uint16_t mask) {
    const std::uint32_t start = platform::GetTickCount();
    while ((State().gpioInWord.load() & mask) != 0 &&
           platform::GetTickCount() - start < kModuleAnswerWaitMs)
        platform::YieldProcessor();
}

void WriteReadSPI(std::uint16_t target, std::uint16_t busyMask, std::uint16_t, std::uint16_t,
                  std::uint16_t spiParamB, const std::uint8_t* txData, std::uint32_t txLength,
                  std::uint8_t* rxData, std::uint32_t rxLength) {
    if (txLength != 0)
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, spiParamB, txData, txLength, rxData, 0);
    if (rxLength != 0) {
        WaitForModuleAnswer(busyMask);
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, spiParamB, kReadPrefix, sizeof kReadPrefix,
                   rxData, rxLength);
    }
}

}  // namespace tessel

using namespace tessel;

extern "C" {

// ---- SPI, flash and TEDS --------------------------------------------------------------------

int32_t TESSEL_CALL WriteSPIEx(uint16_t target, uint16_t gpioMask, int32_t controlFlag,
                               uint16_t spiParamA, uint16_t spiParamB, const uint8_t* txData,
                               uint32_t txLength, uint8_t* rxData, uint32_t rxLength) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!TransferFits(*connection, spi_transfer::kTxData, txLength, txData) ||
        !AnswerFits(rxLength, rxData))
        return Refuse(u"SPI: transfer length does not fit the report.\n");
    Debug(u"Writing to SPI...\n");
    if (!WaitUntilNotBusy(*connection)) return 0;
    connection->Stage([&](StagingWriter& w) {
        StageSpiHeader(w, target, gpioMask, controlFlag, spiParamA, spiParamB, rxLength);
        w.Put16(spi_transfer::kTxLength, static_cast<uint16_t>(txLength));
        w.PutBytes(spi_transfer::kTxData, txData, txLength);
    });
    ClearStore(State().spiResponseStore, kSpiResponseStoreSize);
    connection->SendCommand(CmdSpiTransfer);
    connection->WaitReport();
    if (rxLength != 0 &&
        !TransferResponse(*connection, State().spiResponseStore, rxData, rxLength,
                          u"Invalid SPI Response.\n", u"Valid SPI Response.\n", u"SPI Complete.\n"))
        return 0;
    Debug(u"SPI Complete.\n");
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

int32_t TESSEL_CALL WriteSPI(uint16_t target, int32_t controlFlag, uint16_t spiParamA,
                             uint16_t spiParamB, const uint8_t* txData, uint32_t txLength,
                             uint8_t* rxData, uint32_t rxLength) {
    return WriteSPIEx(target, 0, controlFlag, spiParamA, spiParamB, txData, txLength, rxData, rxLength);
}

int32_t TESSEL_CALL BatchSPI(uint16_t target, uint16_t gpioMask, int32_t controlFlag,
                             uint16_t spiParamA, uint16_t spiParamB, const uint8_t* commands,
                             uint32_t commandLength, const uint8_t* data, uint32_t dataLength,
                             uint8_t* rxData, uint32_t rxLength) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (commandLength > spi_batch::kMaxCommands || (commandLength != 0 && commands == nullptr) ||
        !TransferFits(*connection, spi_batch::kData, dataLength, data) || !AnswerFits(rxLength, rxData))
        return Refuse(u"SPI: batch length does not fit the report.\n");
    Debug(u"Writing to Batch SPI...\n");
    if (!WaitUntilNotBusy(*connection)) return 0;
    connection->Stage([&](StagingWriter& w) {
        StageSpiHeader(w, target, gpioMask, controlFlag, spiParamA, spiParamB, rxLength);
        w.PutBytes(spi_batch::kCommands, commands, commandLength);
        w.Put8(spi_batch::kCommands + commandLength, spi_batch::kCommandsEnd);
        w.PutBytes(spi_batch::kData, data, dataLength);
    });
    ClearStore(State().spiResponseStore, kSpiResponseStoreSize);
    connection->SendCommand(CmdSpiBatch);
    connection->WaitReport();
    if (rxLength != 0) {
        Debug(u"Command Sent.  Waiting for SPI Response...\n");
        if (!TransferResponse(*connection, State().spiResponseStore, rxData, rxLength,
                              u"Invalid SPI Response.\n", u"Valid SPI Response.\n", u"SPI Complete.\n"))
            return 0;
    }
    Debug(u"SPI Complete.\n");
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

int32_t TESSEL_CALL WriteFLASH(uint32_t address, uint16_t option, const uint8_t* data, uint32_t length) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    // Flash is written in pages: a longer block is the caller's to send in 256-byte pieces.
    const uint32_t count = std::min<uint32_t>(length, flash_write::kMaxData);
    if (count != 0 && data == nullptr) return Refuse(u"FLASH: no data to write.\n");
    Debug(platform::FormatUtf16("Writing to FLASH at %08X...\n", static_cast<unsigned>(address)));
    connection->FreshStatus();
    connection->BusyWait(kFlashBusyLimitMs);
    connection->Stage([&](StagingWriter& w) {
        w.Put32(flash_write::kAddress, address);
        w.Put16(flash_write::kOption, option);
        w.PutBytes(flash_write::kData, data, count);
        w.Put16(flash_write::kLength, static_cast<uint16_t>(count));
    });
    connection->SendCommand(CmdWriteFlash);
    connection->WaitReport();
    if (!CheckCommandStatus(u"Error in WriteFLASH\n")) return 0;
    Settle();
    return 1;
}

int32_t TESSEL_CALL ReadFLASH(uint32_t address, uint8_t* buffer, uint32_t length) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    const uint32_t count = std::min<uint32_t>(length, flash_read::kMaxData);
    if (count != 0 && buffer == nullptr) return Refuse(u"FLASH: no buffer to read into.\n");
    Debug(u"Reading from FLASH...\n");
    connection->FreshStatus();
    connection->BusyWait(kFlashReadBusyLimitMs);
    connection->Stage([&](StagingWriter& w) {
        w.Put32(flash_read::kAddress, address);
        w.Put16(flash_read::kOption, 0);
        w.Put16(flash_read::kLength, static_cast<uint16_t>(count));
    });
    connection->SendCommand(CmdReadFlash);
    connection->WaitReport();
    Debug(u"Command Sent.  Waiting for FLASH Response...\n");
    platform::Sleep(kFlashReadPauseMs);
    connection->ReportEvent().Reset();
    connection->WaitReport();
    if (!CheckCommandStatus(u"Error in ReadFLASH\n")) return 0;
    connection->ResponseEvent().Wait(kResponseWaitMs);
    CopyFromStore(buffer, State().spiResponseStore, count);
    // Without an answer the buffer holds what the store held before: that is no read.
    if (!connection->ResponseEvent().IsSet()) {
        Debug(u"Invalid FLASH Response.\n");
        Fail(platform::kErrorInternalError);
        return 0;
    }
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

int32_t TESSEL_CALL WriteTEDS(uint16_t target, const uint8_t* txData, uint32_t txLength,
                              uint8_t* rxData, uint32_t rxLength) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!TransferFits(*connection, teds::kTxData, txLength, txData) || !AnswerFits(rxLength, rxData))
        return Refuse(u"TEDS: transfer length does not fit the report.\n");
    Debug(u"Writing to TEDS...\n");
    if (!WaitUntilNotBusy(*connection)) return 0;
    connection->Stage([&](StagingWriter& w) {
        w.Put16(teds::kTarget, target);
        w.Put16(teds::kRxLength, static_cast<uint16_t>(rxLength));
        w.Put16(teds::kTxLength, static_cast<uint16_t>(txLength));
        w.PutBytes(teds::kTxData, txData, txLength);
    });
    ClearStore(State().tedsResponseStore, kTedsResponseStoreSize);
    connection->SendCommand(CmdTeds);
    connection->WaitReport();
    if (rxLength != 0 &&
        !TransferResponse(*connection, State().tedsResponseStore, rxData, rxLength,
                          u"Invalid TEDS Response.\n", u"Valid TEDS Response.\n", u"TEDS Complete.\n"))
        return 0;
    Debug(u"TEDS Complete.\n");
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

void TESSEL_CALL XMOSSPI_SetReadPrefix(int32_t value) { SpiChannel().readPrefixEnabled.store(value == 1); }

int32_t TESSEL_CALL XMOSSPI_GetReadPrefix(void) { return SpiChannel().readPrefixEnabled.load() ? 1 : 0; }

// ---- Pins, device state and records ---------------------------------------------------------

int32_t TESSEL_CALL SetPIN(uint32_t /*mask: the firmware decides which pins change*/, uint16_t value) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    Debug(platform::FormatUtf16("Setting PINs %04X...\n", value));
    if (!AcknowledgedCommand(*connection, CmdSetPins, u"Error in SetPIN\n",
                             [&](StagingWriter& w) { w.Put16(set_pins::kPinWord, value); }))
        return 0;
    Settle();
    return 1;
}

uint16_t TESSEL_CALL GetPIN(void) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!AcknowledgedCommand(*connection, CmdGetPins, u"Error in GetPIN\n", nullptr)) return kNoPinWord;
    if (!RecordResponse(*connection)) return 0;
    uint8_t word[2];
    CopyFromStore(word, State().pinResponseStore + kPinWordOffset, sizeof word);
    Settle();
    return platform::ReadLe16(word);
}

void TESSEL_CALL SetGPIOOut(uint16_t value) {
    State().gpioOutWord.store(value);
    SendCommand(CmdSetGpio);
}

uint16_t TESSEL_CALL GetGPIOIn(void) { return State().gpioInWord.load(); }

uint16_t TESSEL_CALL GetADCIn(uint32_t channel) {
    if (channel >= kAdcChannels) return kNoAdcChannel;
    return State().adcValues[channel].load();
}

uint32_t TESSEL_CALL XMOS_EnableADC(int32_t enable) {
    Connection* connection = CurrentConnection();
    if (connection == nullptr) return platform::WaitForEvent(nullptr, kReportWaitMs);
    connection->SendCommand(enable != 0 ? CmdEnableAdc : CmdDisableAdc);
    return connection->WaitReport();
}

void TESSEL_CALL BootDevice(int32_t mode) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    Debug(u"BootDevice()\r\n");
    if (!AcknowledgedCommand(*connection, mode != 0 ? CmdBoot1 : CmdBoot0, u"Error in BootDevice\n", nullptr))
        return;
    Settle();
}

void TESSEL_CALL SuspendDevice(void) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    Debug(u"SuspendDevice()\r\n");
    if (!AcknowledgedCommand(*connection, CmdSuspend, u"Error in SuspendDevice\n", nullptr)) return;
    Settle();
}

int32_t TESSEL_CALL IsDeviceInitialized(void) {
    if (GuardConnection() == nullptr) return 0;
    platform::SetLastError(platform::kErrorSuccess);
    return (State().gpioInWord.load() & kGpioInInitialized) != 0 ? 1 : 0;
}

void TESSEL_CALL GetProductNameStruct(uint8_t* record) {
    DeviceState& state = State();
    bool empty;
    {
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        empty = state.productNameStore[0] == 0;
    }
    Connection* connection = CurrentConnection();
    if (empty && connection != nullptr) {
        connection->SendCommand(CmdGetProductName);
        connection->ResponseEvent().Wait(kReportWaitMs);
    }
    CopyFromStore(record, state.productNameStore, kProductNameRecordSize);
}

void TESSEL_CALL RequestLayoutStruct(void) { SendCommand(CmdRequestLayout); }

uint32_t TESSEL_CALL GetLayoutStruct(uint8_t* record) {
    Connection* connection = CurrentConnection();
    const uint32_t result = platform::WaitForEvent(
        connection != nullptr ? &connection->ResponseEvent() : nullptr, kResponseWaitMs);
    CopyFromStore(record, State().layoutStore, kLayoutRecordSize);
    return result;
}

void TESSEL_CALL GetVeyraStruct(uint32_t* words) {
    if (words == nullptr) return;
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    words[0] = State().veyraStore[0];
    words[1] = State().veyraStore[1];
}

int32_t TESSEL_CALL WriteVeyra(uint32_t value, uint16_t word, uint8_t byte) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (connection->BusyWait(kNoBusyLimit) == BusyWaitResult::GaveUp) {
        Fail(platform::kErrorInternalError);
        return 0;
    }
    connection->Stage([&](StagingWriter& w) {
        w.Put32(veyra_write::kValue, value);
        w.Put16(veyra_write::kWord, word);
        w.Put16(veyra_write::kByte, byte);
    });
    connection->SendCommand(CmdWriteVeyra);
    return 0;
}

int32_t TESSEL_CALL WriteCalibrate(const uint8_t* record) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (record == nullptr) return Refuse(u"Calibrate: no record.\n");
    Debug(u"Setting Calibrate...\n");
    if (!AcknowledgedCommand(*connection, CmdWriteCalibration, u"Error in WriteCalibrate\n",
                             [&](StagingWriter& w) {
                                 w.PutBytes(calibration_write::kRecord, record, kCalibrationRecordSize);
                             }))
        return 0;
    Settle();
    return 1;
}

int32_t TESSEL_CALL ReadCalibrate(uint8_t* record) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!AcknowledgedCommand(*connection, CmdReadCalibration, u"Error in ReadCalibrate\n", nullptr))
        return kCommandFailed;
    if (!RecordResponse(*connection)) return 0;
    CopyFromStore(record, State().calibrationStore, kCalibrationRecordSize);
    Settle();
    return 1;
}

int32_t TESSEL_CALL XMOS_DSP_STAT(uint32_t* block) {
    const uint32_t start = platform::GetTickCount();
    uint8_t buffer[kStatusBufferSize] = {};
    const SpiChannelSettings& channel = SpiChannel();
    const uint16_t target = channel.target.load();
    const uint16_t busyMask = channel.busyMask.load();
    if (channel.readPrefixEnabled.load()) {
        const uint8_t flush[4] = {};
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kStatusCommand,
                   sizeof kStatusCommand, nullptr, 0);
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, flush, sizeof flush, nullptr, 0);
        WaitForModuleAnswer(busyMask);
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kReadPrefix, sizeof kReadPrefix,
                   buffer, kStatusAnswerWithPrefix);
        // The module may lead its answer with filler pairs; drop them.
        std::size_t count = kStatusAnswerWithPrefix;
        auto filler = [](uint8_t b) {
            return std::find(std::begin(kFillerBytes), std::end(kFillerBytes), b) != std::end(kFillerBytes);
        };
        while (filler(buffer[kStatusTagOffset]) && count > 2) {
            std::memmove(buffer, buffer + 2, count);
            count -= 2;
        }
    } else {
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kStatusCommand,
                   sizeof kStatusCommand, buffer, kStatusAnswerWithoutPrefix);
    }
    if (platform::GetTickCount() - start >= kStatusTimeLimitMs) return 0;
    if (std::memcmp(buffer + kStatusTagOffset, kStatusCommand, sizeof kStatusCommand) != 0) return 0;
    if (block != nullptr)
        for (std::size_t i = 0; i < kStatusWords; ++i)
            block[i] = platform::ReadBe32(buffer + kStatusWordsOffset + 4 * i);
    return 1;
}

}  // extern "C"
