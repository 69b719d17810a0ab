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
#include "tessel/caller_lock.h"
#include "tessel/connection.h"
#include "tessel/last_error.h"
#include "tessel/transaction.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

// The two flash limits replace the busy limit that the rule builders supply; a write is given
// twice as long as a read.
constexpr std::uint32_t kFlashBusyLimitMs = 1000;
constexpr std::uint32_t kFlashReadBusyLimitMs = 500;
// A full 16-bit pattern that a real pin word could also have, so the last error, not this value,
// tells a failure from a reading.
constexpr std::uint16_t kNoPinWord = 0xFFFF;
constexpr std::uint16_t kNoAdcChannel = 0xFFFF;
constexpr std::int32_t kCommandFailed = -1;

// The DSP status query.
constexpr std::uint16_t kStatusSpiParamB = 50;
constexpr std::size_t kStatusBufferSize = 148;
// Sixteen words of 4 bytes starting at offset 6 end at 6 + 64 = 70, the length asked for without
// the prefix. With the prefix 2 more bytes are read, which leaves room for one leading filler
// pair.
constexpr std::uint32_t kStatusAnswerWithPrefix = 72;
constexpr std::uint32_t kStatusAnswerWithoutPrefix = 70;
// Covers the whole query, waits and transfers together, and not each transfer on its own.
constexpr std::uint32_t kStatusTimeLimitMs = 2500;
constexpr std::size_t kStatusWords = 16;
constexpr std::size_t kStatusTagOffset = 2;
constexpr std::size_t kStatusWordsOffset = 6;
constexpr std::uint8_t kStatusCommand[] = {'S', 'T', 'A', 'T'};
constexpr std::uint8_t kReadPrefix[] = {'R', 'D'};
constexpr std::uint8_t kFillerBytes[] = {0x00, 0xAA, 0x33};

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

void Fail(platform::Dword error) { platform::SetLastError(error); }

// An argument the export cannot use is refused before anything is sent, with a line that says which.
std::int32_t RefuseWithLine(const char16_t* what) {
    // The debug line goes out first and the last error is set after it, so the error is the final
    // thing the export leaves.
    Debug(what);
    return Refuse(0);
}

// Data behind dataOffset that the output report holds; only known once connected.
bool TransferFits(const Connection& connection, std::size_t dataOffset, std::uint32_t length) {
    // The first test keeps the unsigned subtraction from wrapping. With an output length of 64 and
    // an offset of 40, up to 24 bytes fit; with an offset of 70 the difference would wrap to a
    // huge number and let every length through.
    return dataOffset <= connection.OutputLength() && length <= connection.OutputLength() - dataOffset;
}

// Can be tested without a connection, unlike TransferFits, so callers use it before
// GuardConnection. A null buffer passes only when no answer is wanted.
bool AnswerFits(std::uint32_t rxLength, const void* rxData) {
    return rxLength <= kMaxSpiResponse && BufferGiven(rxData, rxLength);
}

// The two boot codes: mode 0 and mode 1.

bool ProductNameStored() {
    // A nonzero first byte is the mark that a record has arrived. A record that began with 0 would
    // count as absent and be asked for again.
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    return State().productNameStore[0] != 0;
}

// Asks the device for its product name record: 0 once it is stored, otherwise the reason. The
// poll thread asks at its start as well; either answer ends the wait.
platform::Dword AskForProductName() {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return platform::GetLastError();
    connection->SendCommand(CmdGetProductName);
    if (connection->AwaitFiled(ProductNameStored, kReportWaitMs)) return platform::kErrorSuccess;
    return connection->DeviceOpen() ? platform::kErrorInternalError : platform::kErrorDeviceNotConnected;
}

// The copy is made under storeLock, so whatever files a record under the same lock cannot change
// it half way through. The count is not checked against either side: callers must keep it within
// both the store and the destination.
void CopyFromStore(void* destination, const std::uint8_t* store, std::size_t count) {
    if (destination == nullptr || count == 0) return;
    std::lock_guard<platform::CriticalSection> lock(State().storeLock);
    std::memcpy(destination, store, count);
}

// The end of an SPI or TEDS transfer: done when a report came after the command and, when an
// answer was wanted, the answer came with a length that fits. On failure the caller's buffer
// holds zeros, never what the store held from an earlier transfer.
bool FinishTransfer(const TransactionResult& result, const std::uint8_t* store, std::uint8_t* rxData,
                    std::uint32_t rxLength, const char16_t* invalidLine, const char16_t* validLine,
                    const char16_t* completeLine) {
    // With no answer wanted rxData may be null, so this returns before the buffer is touched. On
    // failure no error is set here; the one left by the transaction stands.
    if (rxLength == 0) return result.outcome == Outcome::Acknowledged;
    // An answer that came with a corrupt length is treated like none at all. It has its own
    // reason, because the transaction itself counts as answered and its error would not describe
    // the failure.
    if (result.outcome != Outcome::Answered || result.answer.lengthCorrupt) {
        std::memset(rxData, 0, rxLength);
        Debug(invalidLine);
        Debug(completeLine);
        Fail(result.answer.lengthCorrupt ? platform::kErrorInternalError : result.error);
        return false;
    }
    CopyFromStore(rxData, store, rxLength);
    Debug(validLine);
    return true;
}

// The response wait of the record queries: false, with its two lines and the transaction's last
// error, when no response came within the limit.
bool RecordAnswered(const TransactionResult& result) {
    // Callers sort out CommandError before coming here. It would otherwise be reported as a
    // missing response, with the value 0 in place of the one those exports return for a failed
    // command.
    if (result.outcome == Outcome::Answered) return true;
    Debug(u"Invalid SPI Response.\n");
    Debug(u"SPI Complete.\n");
    Fail(result.error);
    return false;
}

// Shared by the single transfer and the batch, so both commands must keep these fields at the same
// offsets. The transmit length is not among them: only the single transfer stages it. The receive
// length is cut to 16 bits, which relies on AnswerFits having been checked first.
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

}  // namespace

// The settings are created on first use, which the language makes thread-safe, and are
// deliberately not deleted: a thread still running while the process exits can go on reading them.
// The fields are loaded and stored one by one, so a reader may see one new and one old.
SpiChannelSettings& SpiChannel() {
    static auto* settings = new SpiChannelSettings;
    return *settings;
}

// Returns nothing, so callers cannot tell a module that became ready from one that ran out of
// time; they go on to read and judge the answer itself. A mask of 0 matches no busy bit and
// returns at once. The unsigned difference of ticks stays right when the counter wraps: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
void WaitForModuleAnswer(std::uint16_t mask) {
    const std::uint32_t start = platform::GetTickCount();
    // The busy bits of a device that is gone are those it showed last: they will not clear.
    while ((State().gpioInWord.load() & mask) != 0 && DeviceReachable() &&
           platform::GetTickCount() - start < kModuleAnswerWaitMs)
        platform::YieldProcessor();
}

// The common path of the SPI exports: check the arguments, get the connection, stage the command,
// run the transaction and finish the answer. It takes no caller lock itself; the exports that call
// it hold one. Returns 1 or 0, with the reason for a 0 in the last error.
std::int32_t TransferSpi(std::uint16_t target, std::uint16_t gpioMask, std::int32_t controlFlag,
                         std::uint16_t spiParamA, std::uint16_t spiParamB, const std::uint8_t* txData,
                         std::uint32_t txLength, std::uint8_t* rxData, std::uint32_t rxLength) {
    if (!BufferGiven(txData, txLength) || !AnswerFits(rxLength, rxData))
        return RefuseWithLine(u"SPI: transfer length does not fit the report.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    // This check has to follow GuardConnection, because the output report's length belongs to the
    // connected device. The casts to 16 bits in the staging below depend on it.
    if (!TransferFits(*connection, spi_transfer::kTxData, txLength))
        return RefuseWithLine(u"SPI: transfer length does not fit the report.\n");
    Debug(u"Writing to SPI...\n");
    // Whether an answer is awaited is decided by rxLength, and FinishTransfer makes the same test.
    // The two must agree, or a completed command would be taken for a failure.
    CommandTransaction transfer(*connection, DataTransfer(CmdSpiTransfer, rxLength != 0,
                                                          State().spiResponseStore,
                                                          kSpiResponseStoreSize));
    const TransactionResult result = transfer.Run([&](StagingWriter& w) {
        StageSpiHeader(w, target, gpioMask, controlFlag, spiParamA, spiParamB, rxLength);
        w.Put16(spi_transfer::kTxLength, static_cast<std::uint16_t>(txLength));
        w.PutBytes(spi_transfer::kTxData, txData, txLength);
    });
    // Giving up on a busy device leaves here before FinishTransfer, so rxData keeps what the
    // caller had in it and is not cleared.
    if (result.outcome == Outcome::BusyGaveUp) return 0;
    if (!FinishTransfer(result, State().spiResponseStore, rxData, rxLength, u"Invalid SPI Response.\n",
                        u"Valid SPI Response.\n", u"SPI Complete.\n"))
        return 0;
    Debug(u"SPI Complete.\n");
    return Succeed(1);
}

// A write followed by a separate read, with the wait for the module's busy bits in between. Either
// half is skipped when its length is 0. The results of the transfers are not returned: a caller
// learns of a failure from the last error, which is that of the last transfer made, or from the
// contents of rxData.
void WriteReadSPI(std::uint16_t target, std::uint16_t busyMask, std::uint16_t, std::uint16_t,
                  std::uint16_t spiParamB, const std::uint8_t* txData, std::uint32_t txLength,
                  std::uint8_t* rxData, std::uint32_t rxLength) {
    if (txLength != 0)
        WriteSPIEx(target, busyMask, 0, kChannelSpiParamA, spiParamB, txData, txLength, rxData, 0);
    if (rxLength != 0) {
        WaitForModuleAnswer(busyMask);
        // The read is itself a transfer that sends the two prefix bytes and collects rxLength
        // bytes in return.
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
    const CallerLock caller;
    return TransferSpi(target, gpioMask, controlFlag, spiParamA, spiParamB, txData, txLength, rxData, rxLength);
}

int32_t TESSEL_CALL WriteSPI(uint16_t target, int32_t controlFlag, uint16_t spiParamA,
                             uint16_t spiParamB, const uint8_t* txData, uint32_t txLength,
                             uint8_t* rxData, uint32_t rxLength) {
    const CallerLock caller;
    return TransferSpi(target, 0, controlFlag, spiParamA, spiParamB, txData, txLength, rxData, rxLength);
}

int32_t TESSEL_CALL BatchSPI(uint16_t target, uint16_t gpioMask, int32_t controlFlag,
                             uint16_t spiParamA, uint16_t spiParamB, const uint8_t* commands,
                             uint32_t commandLength, const uint8_t* data, uint32_t dataLength,
                             uint8_t* rxData, uint32_t rxLength) {
    const CallerLock caller;
    // The command bytes have a fixed area in the report and so a fixed limit, checked here. The
    // data's limit depends on the device and is checked once connected.
    if (commandLength > spi_batch::kMaxCommands || !BufferGiven(commands, commandLength) ||
        !BufferGiven(data, dataLength) || !AnswerFits(rxLength, rxData))
        return RefuseWithLine(u"SPI: batch length does not fit the report.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!TransferFits(*connection, spi_batch::kData, dataLength))
        return RefuseWithLine(u"SPI: batch length does not fit the report.\n");
    Debug(u"Writing to Batch SPI...\n");
    CommandTransaction batch(*connection, DataTransfer(CmdSpiBatch, rxLength != 0,
                                                       State().spiResponseStore,
                                                       kSpiResponseStoreSize));
    const TransactionResult result = batch.Run([&](StagingWriter& w) {
        StageSpiHeader(w, target, gpioMask, controlFlag, spiParamA, spiParamB, rxLength);
        w.PutBytes(spi_batch::kCommands, commands, commandLength);
        // The end mark follows the last command byte, as no command length is staged: three
        // commands fill places 0 to 2 and the mark goes to place 3. A full list puts it one place
        // past kMaxCommands, so the layout has to keep that byte free.
        w.Put8(spi_batch::kCommands + commandLength, spi_batch::kCommandsEnd);
        // The data starts at the same offset however few commands come before it.
        w.PutBytes(spi_batch::kData, data, dataLength);
    });
    if (result.outcome == Outcome::BusyGaveUp) return 0;
    if (rxLength != 0) Debug(u"Command Sent.  Waiting for SPI Response...\n");
    if (!FinishTransfer(result, State().spiResponseStore, rxData, rxLength, u"Invalid SPI Response.\n",
                        u"Valid SPI Response.\n", u"SPI Complete.\n"))
        return 0;
    Debug(u"SPI Complete.\n");
    return Succeed(1);
}

// At most one page is written per call and the result does not say that the rest was left out:
// with a length of 300, 256 bytes are sent and 1 is returned. The caller has to advance address
// and data itself for the remaining 44.
int32_t TESSEL_CALL WriteFLASH(uint32_t address, uint16_t option, const uint8_t* data, uint32_t length) {
    const CallerLock caller;
    // Flash is written in pages: a longer block is the caller's to send in 256-byte pieces.
    const uint32_t count = std::min<uint32_t>(length, flash_write::kMaxData);
    if (!BufferGiven(data, count)) return RefuseWithLine(u"FLASH: no data to write.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    Debug(platform::FormatUtf16("Writing to FLASH at %08X...\n", static_cast<unsigned>(address)));
    TransactionRules rules = AcknowledgedCommand(CmdWriteFlash, u"Error in WriteFLASH\n");
    rules.busy = BusyLimit::Of(kFlashBusyLimitMs);
    CommandTransaction write(*connection, rules);
    const TransactionResult result = write.Run([&](StagingWriter& w) {
        w.Put32(flash_write::kAddress, address);
        w.Put16(flash_write::kOption, option);
        w.PutBytes(flash_write::kData, data, count);
        w.Put16(flash_write::kLength, static_cast<uint16_t>(count));
    });
    // Whatever the outcome was, no error is set here, so the one the transaction left is what the
    // caller finds.
    if (result.outcome != Outcome::Acknowledged) return 0;
    SettleAndClearError();
    return 1;
}

int32_t TESSEL_CALL ReadFLASH(uint32_t address, uint8_t* buffer, uint32_t length) {
    const CallerLock caller;
    // One answer carries at most a page: a longer read would be cut short without a word.
    if (length > flash_read::kMaxData) return RefuseWithLine(u"FLASH: at most 256 bytes per read.\n");
    const uint32_t count = length;
    if (!BufferGiven(buffer, count)) return RefuseWithLine(u"FLASH: no buffer to read into.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    Debug(u"Reading from FLASH...\n");
    TransactionRules rules = RecordQuery(CmdReadFlash, u"Error in ReadFLASH\n");
    rules.busy = BusyLimit::Of(kFlashReadBusyLimitMs);
    rules.secondReportLine = u"Command Sent.  Waiting for FLASH Response...\n";
    CommandTransaction read(*connection, rules);
    const TransactionResult result = read.Run([&](StagingWriter& w) {
        w.Put32(flash_read::kAddress, address);
        w.Put16(flash_read::kOption, 0);
        w.Put16(flash_read::kLength, static_cast<uint16_t>(count));
    });
    if (result.outcome == Outcome::CommandError) return 0;
    // Only an answer that carried every byte asked for is a read: anything else would hand out
    // what the store held from an earlier transfer.
    if (result.outcome != Outcome::Answered || result.answer.lengthCorrupt ||
        result.answer.dataLength < count) {
        Debug(u"Invalid FLASH Response.\n");
        if (count != 0) std::memset(buffer, 0, count);
        Fail(result.outcome == Outcome::Answered ? platform::kErrorInternalError : result.error);
        return 0;
    }
    CopyFromStore(buffer, State().spiResponseStore, count);
    return Succeed(1);
}

int32_t TESSEL_CALL WriteTEDS(uint16_t target, const uint8_t* txData, uint32_t txLength,
                              uint8_t* rxData, uint32_t rxLength) {
    const CallerLock caller;
    if (!BufferGiven(txData, txLength) || !AnswerFits(rxLength, rxData))
        return RefuseWithLine(u"TEDS: transfer length does not fit the report.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    if (!TransferFits(*connection, teds::kTxData, txLength))
        return RefuseWithLine(u"TEDS: transfer length does not fit the report.\n");
    Debug(u"Writing to TEDS...\n");
    // The same course as an SPI transfer, but with a response store of its own, so a TEDS answer
    // does not overwrite an SPI one. The store named here must be the one given to FinishTransfer
    // below.
    CommandTransaction exchange(*connection, DataTransfer(CmdTeds, rxLength != 0,
                                                          State().tedsResponseStore,
                                                          kTedsResponseStoreSize));
    const TransactionResult result = exchange.Run([&](StagingWriter& w) {
        w.Put16(teds::kTarget, target);
        w.Put16(teds::kRxLength, static_cast<uint16_t>(rxLength));
        w.Put16(teds::kTxLength, static_cast<uint16_t>(txLength));
        w.PutBytes(teds::kTxData, txData, txLength);
    });
    if (result.outcome == Outcome::BusyGaveUp) return 0;
    if (!FinishTransfer(result, State().tedsResponseStore, rxData, rxLength, u"Invalid TEDS Response.\n",
                        u"Valid TEDS Response.\n", u"TEDS Complete.\n"))
        return 0;
    Debug(u"TEDS Complete.\n");
    return Succeed(1);
}

void TESSEL_CALL XMOSSPI_SetReadPrefix(int32_t value) {
    const CallerLock caller;
    // Only exactly 1 turns the prefix on; 2 or -1 turn it off, unlike the exports that take any
    // nonzero value as yes.
    SpiChannel().readPrefixEnabled.store(value == 1);
    Succeed();
}

int32_t TESSEL_CALL XMOSSPI_GetReadPrefix(void) {
    const CallerLock caller;
    return Succeed(SpiChannel().readPrefixEnabled.load() ? 1 : 0);
}

// ---- Pins, device state and records ---------------------------------------------------------

int32_t TESSEL_CALL SetPIN(uint32_t /*mask: the firmware decides which pins change*/, uint16_t value) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    Debug(platform::FormatUtf16("Setting PINs %04X...\n", value));
    CommandTransaction set(*connection, AcknowledgedCommand(CmdSetPins, u"Error in SetPIN\n"));
    if (set.Run([&](StagingWriter& w) { w.Put16(set_pins::kPinWord, value); }).outcome !=
        Outcome::Acknowledged)
        return 0;
    SettleAndClearError();
    return 1;
}

uint16_t TESSEL_CALL GetPIN(void) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    CommandTransaction get(*connection, RecordQuery(CmdGetPins, u"Error in GetPIN\n"));
    const TransactionResult result = get.Run();
    // Three results are possible: 0xFFFF when the command failed, 0 without a connection or a
    // response, and otherwise the pin word. As 0 and 0xFFFF can also be real words, the caller has
    // to look at the last error.
    if (result.outcome == Outcome::CommandError) return kNoPinWord;
    if (!RecordAnswered(result)) return 0;
    uint8_t word[2];
    CopyFromStore(word, State().pinResponseStore + kPinWordOffset, sizeof word);
    SettleAndClearError();
    // The word is stored low byte first: the bytes 34 12 give 0x1234 on a host of either byte
    // order.
    return platform::ReadLe16(word);
}

void TESSEL_CALL SetGPIOOut(uint16_t value) {
    const CallerLock caller;
    // Kept for every later command, also those of a later connection.
    State().gpioOutWord.store(value);
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    // The command is sent without waiting for a report, so success means that it was handed to the
    // connection, not that the pins have changed.
    connection->SendCommand(CmdSetGpio);
    Succeed();
}

// The live signals are those of the last report: without a connection they are no current value,
// and the last error says so.
uint16_t TESSEL_CALL GetGPIOIn(void) {
    const CallerLock caller;
    const uint16_t word = State().gpioInWord.load();
    return GuardConnection() != nullptr ? Succeed(word) : word;
}

uint16_t TESSEL_CALL GetADCIn(uint32_t channel) {
    const CallerLock caller;
    // Checked before the array is indexed, as the channel comes straight from the caller.
    if (channel >= kAdcChannels) return Refuse(kNoAdcChannel);
    const uint16_t reading = State().adcValues[channel].load();
    return GuardConnection() != nullptr ? Succeed(reading) : reading;
}

uint32_t TESSEL_CALL XMOS_EnableADC(int32_t enable) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return platform::kWaitFailed;
    const Ticket ticket = connection->SendCommand(enable != 0 ? CmdEnableAdc : CmdDisableAdc);
    if (connection->AwaitReportAfter(ticket)) return Succeed(platform::kWaitObject0);
    return FailWith(connection->DeviceOpen() ? platform::kErrorInternalError : platform::kErrorDeviceNotConnected,
                    platform::kWaitTimeout);
}

// Boot and suspend: commands the device acknowledges, nothing more.
static void StateCommand(std::uint16_t code, const char16_t* debugLine, const char16_t* errorBoxText) {
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    Debug(debugLine);
    CommandTransaction command(*connection, AcknowledgedCommand(code, errorBoxText));
    if (command.Run().outcome == Outcome::Acknowledged) SettleAndClearError();
}

void TESSEL_CALL BootDevice(int32_t mode) {
    const CallerLock caller;
    // Every nonzero mode sends the second boot code, so a mode of 2 acts like 1.
    StateCommand(mode != 0 ? CmdBoot1 : CmdBoot0, u"BootDevice()\r\n", u"Error in BootDevice\n");
}

void TESSEL_CALL SuspendDevice(void) {
    const CallerLock caller;
    StateCommand(CmdSuspend, u"SuspendDevice()\r\n", u"Error in SuspendDevice\n");
}

int32_t TESSEL_CALL IsDeviceInitialized(void) {
    const CallerLock caller;
    if (GuardConnection() == nullptr) return 0;
    // A 0 means either that the bit is clear or that there is no connection. In the first case the
    // last error is 0, in the second it is not.
    return Succeed((State().gpioInWord.load() & kGpioInInitialized) != 0 ? 1 : 0);
}

void TESSEL_CALL GetProductNameStruct(uint8_t* record) {
    const CallerLock caller;
    if (record == nullptr) return Refuse();
    // A record once received stays the device's: it needs no connection.
    const platform::Dword error = ProductNameStored() ? platform::kErrorSuccess : AskForProductName();
    // The copy is made even when the device did not answer, so the record then holds whatever the
    // store has. It must have room for kProductNameRecordSize bytes, as no length is passed.
    CopyFromStore(record, State().productNameStore, kProductNameRecordSize);
    platform::SetLastError(error);
}

void TESSEL_CALL RequestLayoutStruct(void) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    connection->SendCommand(CmdRequestLayout);
    Succeed();
}

uint32_t TESSEL_CALL GetLayoutStruct(uint8_t* record) {
    const CallerLock caller;
    if (record == nullptr) return Refuse(platform::kWaitFailed);
    Connection* connection = GuardConnection();
    if (connection == nullptr) {
        // Without a connection the record last stored is still handed out, and the return value
        // marks it as not fresh. The same goes for a time-out below.
        CopyFromStore(record, State().layoutStore, kLayoutRecordSize);
        return platform::kWaitFailed;
    }
    // An answer to the command sent last (the layout request).
    const bool answered = connection->AwaitAnswer(connection->LatestTicket()).received;
    CopyFromStore(record, State().layoutStore, kLayoutRecordSize);
    return answered ? Succeed(platform::kWaitObject0) : FailWith(platform::kErrorInternalError, platform::kWaitTimeout);
}

void TESSEL_CALL GetVeyraStruct(uint32_t* words) {
    const CallerLock caller;
    if (words == nullptr) return Refuse();
    {
        // Both words are read under one hold of the lock, so they belong together. The inner block
        // releases it before GuardConnection is called.
        std::lock_guard<platform::CriticalSection> lock(State().storeLock);
        words[0] = State().veyraStore[0];
        words[1] = State().veyraStore[1];
    }
    if (GuardConnection() != nullptr) Succeed();
}

int32_t TESSEL_CALL WriteVeyra(uint32_t value, uint16_t word, uint8_t byte) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    CommandTransaction write(*connection, PostedCommand(CmdWriteVeyra));
    const TransactionResult result = write.Run([&](StagingWriter& w) {
        w.Put32(veyra_write::kValue, value);
        w.Put16(veyra_write::kWord, word);
        // The byte goes into a 16-bit field, so 0x5A is staged as 0x005A and the upper half is 0.
        w.Put16(veyra_write::kByte, byte);
    });
    // Always 0, as the device does not answer it; sent unless the device stayed busy.
    return result.outcome == Outcome::Sent ? Succeed(0) : 0;
}

int32_t TESSEL_CALL WriteCalibrate(const uint8_t* record) {
    const CallerLock caller;
    if (record == nullptr) return RefuseWithLine(u"Calibrate: no record.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    Debug(u"Setting Calibrate...\n");
    CommandTransaction write(*connection, AcknowledgedCommand(CmdWriteCalibration, u"Error in WriteCalibrate\n"));
    if (write.Run([&](StagingWriter& w) {
            // The size is fixed and not passed in: the caller's record must have
            // kCalibrationRecordSize readable bytes.
            w.PutBytes(calibration_write::kRecord, record, kCalibrationRecordSize);
        }).outcome != Outcome::Acknowledged)
        return 0;
    SettleAndClearError();
    return 1;
}

int32_t TESSEL_CALL ReadCalibrate(uint8_t* record) {
    const CallerLock caller;
    if (record == nullptr) return RefuseWithLine(u"Calibrate: no record.\n");
    Connection* connection = GuardConnection();
    if (connection == nullptr) return 0;
    CommandTransaction read(*connection, RecordQuery(CmdReadCalibration, u"Error in ReadCalibrate\n"));
    const TransactionResult result = read.Run();
    // Returns -1 for a failed command, 0 for no record, connection or response, and 1 for success.
    // As -1 counts as true, a caller should compare with 1. The record is written only on success.
    if (result.outcome == Outcome::CommandError) return kCommandFailed;
    if (!RecordAnswered(result)) return 0;
    CopyFromStore(record, State().calibrationStore, kCalibrationRecordSize);
    SettleAndClearError();
    return 1;
}

int32_t TESSEL_CALL XMOS_DSP_STAT(uint32_t* block) {
    const CallerLock caller;
    if (GuardConnection() == nullptr) return 0;
    const uint32_t start = platform::GetTickCount();
    // Starts as zeros because a transfer that is refused or gives up on a busy device does not
    // write to it. The tag comparison at the end then fails instead of reading leftovers.
    uint8_t buffer[kStatusBufferSize] = {};
    const SpiChannelSettings& channel = SpiChannel();
    const uint16_t target = channel.target.load();
    const uint16_t busyMask = channel.busyMask.load();
    // With the prefix on, sending the query and fetching the answer are separate transfers with a
    // wait between them; with it off, one transfer does both. The results are not checked one by
    // one: a failure shows as a missing tag.
    if (channel.readPrefixEnabled.load()) {
        const uint8_t flush[4] = {};
        TransferSpi(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kStatusCommand,
                    sizeof kStatusCommand, nullptr, 0);
        TransferSpi(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, flush, sizeof flush, nullptr, 0);
        WaitForModuleAnswer(busyMask);
        TransferSpi(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kReadPrefix, sizeof kReadPrefix,
                    buffer, kStatusAnswerWithPrefix);
        // The module may lead its answer with filler pairs; drop them.
        std::size_t count = kStatusAnswerWithPrefix;
        auto filler = [](uint8_t b) {
            return std::find(std::begin(kFillerBytes), std::end(kFillerBytes), b) != std::end(kFillerBytes);
        };
        // Only the byte where the tag should begin is tested, and two bytes are dropped at a time.
        // With 00 AA at offsets 2 and 3 and "STAT" after them, one round moves the tag to offset 2
        // and leaves 70 bytes. An answer of zeros counts as filler throughout, so the test on
        // count ends the loop, after 35 rounds at 2.
        while (filler(buffer[kStatusTagOffset]) && count > 2) {
            // The ranges overlap, hence memmove. It reads up to 2 bytes past the current count, at
            // most byte 73, which the larger buffer covers.
            std::memmove(buffer, buffer + 2, count);
            count -= 2;
        }
    } else {
        TransferSpi(target, busyMask, 0, kChannelSpiParamA, kStatusSpiParamB, kStatusCommand,
                    sizeof kStatusCommand, buffer, kStatusAnswerWithoutPrefix);
    }
    // Too late, or not the status: the reason is a failed transfer's, or no answer.
    if (platform::GetTickCount() - start >= kStatusTimeLimitMs ||
        std::memcmp(buffer + kStatusTagOffset, kStatusCommand, sizeof kStatusCommand) != 0) {
        FailWithNoAnswer();
        return 0;
    }
    // A null block is allowed and makes the call a plain check that the module answers. Otherwise
    // it must have room for 16 words, which arrive high byte first: 00 00 01 02 becomes 258.
    if (block != nullptr)
        for (std::size_t i = 0; i < kStatusWords; ++i)
            block[i] = platform::ReadBe32(buffer + kStatusWordsOffset + 4 * i);
    return Succeed(1);
}

}  // extern "C"
