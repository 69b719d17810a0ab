#include "tessel/connection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "tessel/discovery.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

std::shared_ptr<Connection>& CurrentSlot() {
    static std::shared_ptr<Connection> current;
    return current;
}

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

// After a failed read the report id, the byte behind it and the magic are cleared, so nothing
// half-read passes for a report.
constexpr std::size_t kReadErrorClearedBytes = 4;

// DllGetVersion's answer.
constexpr std::uint32_t kDllVersionInfoSize = 20;
constexpr std::uint32_t kDllVersionInfo2Size = 32;
constexpr std::uint32_t kVersionMajor = 1;
constexpr std::uint32_t kVersionMinor = 0x10000;
constexpr std::uint32_t kVersionBuild = 1;
constexpr std::uint32_t kDllVerPlatformNt = 2;
constexpr std::uint64_t kVersion2 = (std::uint64_t{1} << 48) | (std::uint64_t{1} << 32);
constexpr std::int32_t kSOk = 0;
constexpr std::int32_t kENoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kEPointer = static_cast<std::int32_t>(0x80004003u);

}  // namespace

DeviceState& State() {
    static DeviceState state;
    return state;
}

void StagingWriter::Put8(std::size_t offset, std::uint8_t value) {
    if (Fits(offset, 1)) report_[offset] = value;
}
void StagingWriter::Put16(std::size_t offset, std::uint16_t value) {
    if (Fits(offset, 2)) platform::WriteLe16(report_ + offset, value);
}
void StagingWriter::Put32(std::size_t offset, std::uint32_t value) {
    if (Fits(offset, 4)) platform::WriteLe32(report_ + offset, value);
}
void StagingWriter::PutBytes(std::size_t offset, const void* data, std::size_t count) {
    if (count != 0 && data != nullptr && Fits(offset, count)) std::memcpy(report_ + offset, data, count);
}

Connection::Connection(std::u16string path, std::unique_ptr<platform::HidFile> device)
    : path_(std::move(path)), device_(std::move(device)) {
    if (path_.size() >= kPathCapacity) path_.resize(kPathCapacity - 1);
    deviceOpen_.store(device_ != nullptr);
}

Connection::~Connection() = default;

bool Connection::StartPollThread() {
    // The thread holds the connection until its body ends, so a thread that outlives its close
    // still finds everything it uses.
    std::shared_ptr<Connection> self = shared_from_this();
    return thread_.Start([self]() mutable {
        std::shared_ptr<Connection> connection = std::move(self);
        return connection->Run();
    });
}

void Connection::Stop() {
    stopEvent_.Set();
    if (!thread_.Started()) return;
    if (threadExitEvent_.Wait(kThreadExitWaitMs) == platform::kWaitTimeout) {
        // Reads and writes end when stopEvent_ is set, so only a thread held by a message box gets
        // here. It is not killed (it may hold a lock): it ends by itself and frees its buffers.
        Debug(u"Forcably terminating HID thread.\n");
        thread_.Detach();
        buffersReady_.store(false, std::memory_order_release);
        deviceOpen_.store(false, std::memory_order_release);
        return;
    }
    thread_.Join(kThreadExitWaitMs);
    CloseDevice();
}

void Connection::CloseDevice() {
    device_.reset();
    deviceOpen_.store(false, std::memory_order_release);
}

bool Connection::AllocateBuffers(const platform::ReportLengths& lengths) {
    if (lengths.input == 0 || lengths.output == 0) {
        Debug(u"HID:: HID Init Error: Cancelling Thread.\n");
        return false;
    }
    // Every response and command layout has fixed offsets up to these lengths: a device with
    // shorter reports is refused rather than read or written past its buffers.
    if (lengths.input < in::kMinReportLength || lengths.output < out::kMinReportLength) {
        Debug(platform::FormatUtf16("HID: Reports too short (input %u, output %u bytes).\n",
                                    static_cast<unsigned>(lengths.input),
                                    static_cast<unsigned>(lengths.output)));
        Debug(u"HID:: HID Init Error: Cancelling Thread.\n");
        return false;
    }
    inputLength_ = lengths.input;
    outputLength_ = lengths.output;
    // Two spare bytes beyond each report, zeroed.
    inputReport_.assign(inputLength_ + 2, 0);
    sentReport_.assign(outputLength_ + 2, 0);
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        stagingReport_.assign(outputLength_ + 2, 0);
    }
    lastSequence_ = kNoSequenceYet;
    buffersReady_.store(true, std::memory_order_release);
    return true;
}

void Connection::ReleaseBuffers() {
    buffersReady_.store(false, std::memory_order_release);
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        stagingReport_.clear();
        stagingReport_.shrink_to_fit();
    }
    inputReport_.clear();
    sentReport_.clear();
}

std::uint32_t Connection::Run() {
    platform::ReportLengths lengths;
    if (device_ != nullptr) device_->GetReportLengths(&lengths);
    if (!AllocateBuffers(lengths)) {
        threadExitEvent_.Set();
        return 1;
    }
    SendCommand(CmdGetProductName);
    secondRequestDue_ = true;
    reopenCount_ = 0;
    Debug(u"HID: Starting Poll Loop.\n");
    while (!stopEvent_.IsSet()) Turn();
    Debug(u"HID: Cleaning up Poll Thread.\n");
    ReleaseBuffers();
    Debug(u"HID: Exiting HID Poll Thread.\n");
    threadExitEvent_.Set();
    return 0;
}

void Connection::Turn() {
    if (commandEvent_.IsSet()) {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        std::memcpy(sentReport_.data(), stagingReport_.data(), outputLength_);
        commandEvent_.Reset();
    }
    if (device_ == nullptr) {
        // The pause ends early when the connection is being closed.
        if (stopEvent_.Wait(kReopenPauseMs) == platform::kWaitObject0) return;
        Reopen();
        return;
    }
    inputReport_[in::kReportId] = 0;
    const platform::Dword written = device_->Write(sentReport_.data(), outputLength_, &stopEvent_);
    if (written == platform::kErrorOperationAborted) return;
    // A removed device: Windows reports ERROR_DEVICE_NOT_CONNECTED for it, our bus an invalid handle.
    if (written == platform::kErrorInvalidHandle || written == platform::kErrorDeviceNotConnected) {
        CloseDevice();
        Reopen();
        return;
    }
    if (written != platform::kErrorSuccess) return;

    platform::Dword readError = platform::kErrorSuccess;
    if (!ReadInputReport(&readError)) {
        if (readError == platform::kErrorOperationAborted) return;  // the connection is closing
        Debug(u"HID::HID Read Error\n");
        std::memset(inputReport_.data(), 0, kReadErrorClearedBytes);
        return;
    }
    DeviceState& state = State();
    state.statusByte.store(inputReport_[in::kStatus]);
    SignalReport();
    reopenCount_ = 0;
    if (secondRequestDue_) {
        secondRequestDue_ = false;
        Debug(u"HID: Sending INIT Command.\n");
        SendCommand(CmdGetProductName);
    }
    if (!InputMagicValid(inputReport_.data())) return;
    TakeLiveValues();
    if (!InputChecksumValid(inputReport_.data())) return;
    const std::uint8_t sequence = inputReport_[in::kSequence];
    if (sequence == lastSequence_) return;
    lastSequence_ = sequence;
    if ((inputReport_[in::kStatus] & kStatusDataValid) != 0) Dispatch();
    std::memset(inputReport_.data() + in::kPayload, 0, in::kMinReportLength - in::kPayload);
}

// A report read while a newer command waits to be written says nothing about that command: a
// caller waiting for its status or its answer would take those of the command before (a late
// answer to a transfer that wanted none, say). Only reports and answers read in turns that wrote
// the latest command are announced; the lock orders this with SendCommand.
void Connection::SignalReport() { SignalUnlessCommandPending(reportEvent_); }

void Connection::SignalResponse() { SignalUnlessCommandPending(responseEvent_); }

void Connection::SignalUnlessCommandPending(platform::Event& event) {
    std::lock_guard<platform::CriticalSection> lock(stagingLock_);
    if (!commandEvent_.IsSet()) event.Set();
}

bool Connection::ReadInputReport(platform::Dword* error) {
    std::size_t have = 0;
    while (have < inputLength_) {
        std::size_t got = 0;
        *error = device_->Read(inputReport_.data() + have, inputLength_ - have, &got, &stopEvent_);
        if (*error != platform::kErrorSuccess) return false;
        if (got == 0) {
            *error = platform::kErrorGenFailure;
            return false;
        }
        have += got;
    }
    return true;
}

void Connection::TakeLiveValues() {
    DeviceState& state = State();
    const std::uint8_t* report = inputReport_.data();
    state.gpioInWord.store(platform::ReadLe16(report + in::kGpioIn));
    const std::uint16_t adcWord = platform::ReadLe16(report + in::kAdcWord);
    state.adcValues[adcWord >> kAdcChannelShift].store(adcWord & kAdcReadingMask);
}

void Connection::FileSpiData(std::size_t lengthOffset, std::size_t dataOffset, std::size_t limit,
                             std::uint8_t* store, const char* corruptFormat) {
    const std::uint16_t length = platform::ReadLe16(inputReport_.data() + lengthOffset);
    if (length < limit) {
        std::lock_guard<platform::CriticalSection> lock(State().storeLock);
        std::memcpy(store, inputReport_.data() + dataOffset, length);
    } else {
        Debug(platform::FormatUtf16(corruptFormat, length));
    }
    SignalResponse();
}

void Connection::Dispatch() {
    DeviceState& state = State();
    const std::uint8_t* report = inputReport_.data();
    auto file = [&](std::uint8_t* store, std::size_t offset, std::size_t size) {
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        std::memcpy(store, report + offset, size);
    };
    switch (platform::ReadLe16(report + in::kResponseCode)) {
    case CmdGetProductName: {
        file(state.productNameStore, product_name_response::kRecord, kProductNameRecordSize);
        char name[kProductNameRecordSize - kProductNameTextOffset + 1] = {};
        std::memcpy(name, report + product_name_response::kRecord + kProductNameTextOffset,
                    sizeof name - 1);
        Debug(u"HID: ProductName: ");
        Debug(platform::Widen(name));
        Debug(u"\n");
        SignalResponse();
        break;
    }
    case CmdReadFlash:
        // "At most 256" is the flash's own limit; the SPI and TEDS limits are "below 486".
        FileSpiData(flash_response::kLength, flash_response::kData, flash_response::kMaxLength + 1,
                    state.spiResponseStore, "HID: Corrupted Data Length (0x%04X)\n");
        break;
    case CmdSpiTransfer:
    case CmdSpiBatch:
        FileSpiData(spi_response::kLength, spi_response::kData, spi_response::kLengthLimit,
                    state.spiResponseStore, "HID: Corrupted Data Length (0x%04X)\n");
        break;
    case CmdVeyraReport: {
        std::lock_guard<platform::CriticalSection> lock(state.storeLock);
        state.veyraStore[0] = platform::ReadLe32(report + veyra_response::kFirst);
        state.veyraStore[1] = platform::ReadLe32(report + veyra_response::kSecond);
        SignalResponse();
        break;
    }
    case CmdGetPins:
        file(state.pinResponseStore, pin_response::kRecord, kPinRecordSize);
        SignalResponse();
        break;
    case CmdReadCalibration:
        file(state.calibrationStore, calibration_response::kRecord, kCalibrationRecordSize);
        SignalResponse();
        break;
    case CmdTeds:
        FileSpiData(teds_response::kLength, teds_response::kData, teds_response::kLengthLimit,
                    state.tedsResponseStore, "TEDS: Corrupted Data Length (0x%04X)\n");
        break;
    default:
        break;
    }
}

void Connection::Reopen() {
    Debug(u"HID::Reopening HID\n");
    platform::Dword error = platform::kErrorSuccess;
    std::unique_ptr<platform::HidFile> file = platform::OpenHidFile(path_, &error);
    if (file == nullptr) {
        ReportOpenError(error);
        platform::SetLastError(error);
        CloseDevice();
    } else {
        device_ = std::move(file);
        deviceOpen_.store(true, std::memory_order_release);
    }
    if (++reopenCount_ > kReopenAttemptsBeforeAlarm) {
        platform::ShowMessageBox(nullptr, u"Error on HID", u"XMOS",
                                 platform::kMbOk | platform::kMbIconExclamation);
        reopenCount_ = 0;
    }
}

void Connection::SendCommand(std::uint16_t code) {
    if (!Ready()) return;
    DeviceState& state = State();
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        responseEvent_.Reset();
        reportEvent_.Reset();
        commandEvent_.Reset();
        const std::uint16_t sequence = state.sequenceCounter.fetch_add(1);
        WriteOutputHeader(stagingReport_.data(), state.gpioOutWord.load(), code,
                          static_cast<std::uint8_t>(sequence & 0xFF));
        commandEvent_.Set();
    }
}

void Connection::FreshStatus() {
    reportEvent_.Reset();
    reportEvent_.Wait(kReportWaitMs);
}

BusyWaitResult Connection::BusyWait(std::uint32_t limitMs) {
    auto busy = [] { return (State().statusByte.load() & kStatusBusyMask) != 0; };
    if (!busy()) return BusyWaitResult::Clear;
    Debug(u"Waiting for previous command to complete...");
    const std::uint32_t bound = limitMs == kNoBusyLimit ? kBusyBoundMs : limitMs;
    const std::uint32_t start = platform::GetTickCount();
    while (busy()) {
        // Without a limit of the device's own, the wait also ends when the device is gone: its
        // busy bits come from the last report read and will not clear.
        const bool lost = limitMs == kNoBusyLimit && !DeviceOpen();
        if (lost || platform::GetTickCount() - start >= bound) {
            if (limitMs == kNoBusyLimit) {
                Debug(u"Done.  (gave up)\n");
                return BusyWaitResult::GaveUp;
            }
            Debug(u"Done.  (timeout)\n");
            return BusyWaitResult::TimedOut;
        }
        platform::Sleep(kBusyPollMs);
    }
    Debug(u"Done.\n");
    return BusyWaitResult::Clear;
}

platform::Dword Connection::WaitReport(std::uint32_t ms) { return reportEvent_.Wait(ms); }

bool Connection::WaitResponse(std::uint32_t ms) {
    responseEvent_.Wait(ms);
    return responseEvent_.IsSet();
}

Connection* CurrentConnection() { return CurrentSlot().get(); }

Connection* GuardConnection() {
    Connection* connection = CurrentConnection();
    if (connection == nullptr || !connection->Ready()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
        return nullptr;
    }
    return connection;
}

bool CheckCommandStatus(const char16_t* boxText) {
    if ((State().statusByte.load() & kStatusCommandError) == 0) return true;
    Debug(u"Command Error...");
    platform::ShowMessageBox(nullptr, boxText, u"Error", platform::kMbOk);
    platform::SetLastError(platform::kErrorInternalError);
    return false;
}

}  // namespace tessel

using namespace tessel;

extern "C" {

int32_t TESSEL_CALL InitializeHIDUSBPacketPath(const char16_t* path) {
    if (CurrentConnection() != nullptr) DestroyHIDUSBPacket();
    Debug(u"Opening HID.\n");
    std::unique_ptr<platform::HidFile> device = OpenDevicePath(path);
    if (device == nullptr) return 0;
    std::shared_ptr<Connection>& slot = CurrentSlot();
    slot = std::make_shared<Connection>(path, std::move(device));
    if (!slot->StartPollThread()) {
        const platform::Dword error = platform::GetLastError();
        Debug(u"CreateThread Error: ");
        Debug(FormatErrorText(error));
        Debug(u"\n");
        platform::SetLastError(error);
        return 0;
    }
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

int32_t TESSEL_CALL InitializeHIDUSBPacket(const HIDDeviceEntry* entry) {
    return InitializeHIDUSBPacketPath(entry != nullptr ? entry->path : nullptr);
}

int32_t TESSEL_CALL DestroyHIDUSBPacket(void) {
    std::shared_ptr<Connection>& slot = CurrentSlot();
    if (slot == nullptr) {
        platform::SetLastError(platform::kErrorDevNotExist);
        return 0;
    }
    Debug(u"Closing HID.\n");
    slot->Stop();
    slot.reset();
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

int32_t TESSEL_CALL IsOnline(void) {
    const Connection* connection = CurrentConnection();
    return connection != nullptr && connection->DeviceOpen() ? 1 : 0;
}

void TESSEL_CALL SendCommand(uint16_t command) {
    if (Connection* connection = CurrentConnection()) connection->SendCommand(command);
}

int32_t TESSEL_CALL DllGetVersion(TesselDllVersionInfo* info) {
    if (info == nullptr) return kEPointer;
    if (info->cbSize < kDllVersionInfoSize) return kENoInterface;
    info->dwMajorVersion = kVersionMajor;
    info->dwMinorVersion = kVersionMinor;
    info->dwBuildNumber = kVersionBuild;
    info->dwPlatformID = kDllVerPlatformNt;
    if (info->cbSize >= kDllVersionInfo2Size) {
        auto* info2 = reinterpret_cast<TesselDllVersionInfo2*>(info);
        info2->dwFlags = 0;
        info2->ullVersion = kVersion2;
    }
    return kSOk;
}

uint32_t TESSEL_CALL TesselGetLastError(void) { return platform::GetLastError(); }

}  // extern "C"
