#include "tessel/connection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "tessel/caller_lock.h"
#include "tessel/discovery.h"
#include "tessel/last_error.h"
#include "tessel/tessel.h"

namespace tessel {

namespace {

// Never destroyed, as everything here that a poll thread may use while the process exits.
std::shared_ptr<Connection>& CurrentSlot() {
    static auto* current = new std::shared_ptr<Connection>;
    return *current;
}

// Connections inherited through a fork: kept, never destroyed, since their threads and locks are
// the parent's.
std::vector<std::shared_ptr<Connection>>& AbandonedInChild() {
    static auto* abandoned = new std::vector<std::shared_ptr<Connection>>;
    return *abandoned;
}

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

// After a failed read the report id, the byte behind it and the magic are cleared, so nothing
// half-read passes for a report.
constexpr std::size_t kReadErrorClearedBytes = 4;

bool RemovedDevice(platform::Dword error) {
    // Windows reports ERROR_DEVICE_NOT_CONNECTED for a removed HID device, our bus an invalid handle.
    return error == platform::kErrorInvalidHandle || error == platform::kErrorDeviceNotConnected;
}

}  // namespace

DeviceState& State() {
    static auto* state = new DeviceState;
    return *state;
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
    if (thread_.Started()) {
        if (threadExitEvent_.Wait(kThreadExitWaitMs) == platform::kWaitTimeout) {
            // Reads and writes end when stopEvent_ is set, so only a thread held by a message box
            // gets here. It is not killed (it may hold a lock): it ends by itself and frees its
            // buffers then.
            Debug(u"Forcably terminating HID thread.\n");
            thread_.Detach();
            buffersReady_.store(false, std::memory_order_release);
        } else {
            thread_.Join(kThreadExitWaitMs);
        }
    }
    // Whatever the thread is doing, the device is released now: it opens exclusively, and the
    // next connection must be able to have it. A reopen under way (an open is a system call) ends
    // first, so that nothing it opened outlives this close.
    std::lock_guard<std::mutex> reopening(reopenLock_);
    CloseDevice();
}

std::shared_ptr<platform::HidFile> Connection::Device() {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return device_;
}

// Asked on a copy of the handle, as the poll thread's exchanges are: a device the poll thread lets
// go of meanwhile stays whole until the answer is in.
platform::Dword Connection::DeviceSerialNumber(std::u16string* serial) {
    serial->clear();
    std::shared_ptr<platform::HidFile> device = Device();
    if (device == nullptr) return platform::kErrorDeviceNotConnected;
    const platform::Dword error = device->GetSerialNumber(serial);
    return RemovedDevice(error) ? platform::kErrorDeviceNotConnected : error;
}

void Connection::CloseDevice() {
    std::shared_ptr<platform::HidFile> closing;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        closing = std::move(device_);
        deviceOpen_.store(false, std::memory_order_release);
    }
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
    sentTicket_ = kNoTicket;
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        stagingReport_.assign(outputLength_ + 2, 0);
        buffersReady_.store(true, std::memory_order_release);
    }
    filing_.Restart();
    return true;
}

void Connection::ReleaseBuffers() {
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        buffersReady_.store(false, std::memory_order_release);
        stagingReport_.clear();
        stagingReport_.shrink_to_fit();
    }
    inputReport_.clear();
    sentReport_.clear();
}

std::uint32_t Connection::Run() {
    platform::ReportLengths lengths;
    if (std::shared_ptr<platform::HidFile> device = Device()) device->GetReportLengths(&lengths);
    if (!AllocateBuffers(lengths)) {
        startFailed_.store(true);
        reportEvent_.Set();
        threadExitEvent_.Set();
        return 1;
    }
    firstRequest_ = SendCommand(CmdGetProductName);
    secondRequestDue_ = true;
    failedReopens_ = 0;
    Debug(u"HID: Starting Poll Loop.\n");
    while (!stopEvent_.IsSet()) Turn();
    Debug(u"HID: Cleaning up Poll Thread.\n");
    ReleaseBuffers();
    Debug(u"HID: Exiting HID Poll Thread.\n");
    threadExitEvent_.Set();
    return 0;
}

void Connection::Turn() {
    TakeStagedCommand();
    if (!DeviceOpen()) {
        // The pause ends early when the connection is being closed.
        if (stopEvent_.Wait(kReopenPauseMs) == platform::kWaitObject0) return;
        Reopen();
        return;
    }
    platform::Dword error = platform::kErrorSuccess;
    switch (ExchangeReports(&error)) {
    case Exchange::Done:
        OnReportRead();
        break;
    case Exchange::Woken:  // a command was staged: the next turn writes it
    case Exchange::Stopping:
        break;
    case Exchange::WriteFailed:
        OnWriteFailed(error);
        break;
    case Exchange::ReadFailed:
        if (RemovedDevice(error)) {
            OnRemoved();
            Reopen();
            break;
        }
        Debug(u"HID::HID Read Error\n");
        std::memset(inputReport_.data(), 0, kReadErrorClearedBytes);
        if (failedSinceLastReport_) PauseUnlessStopping();
        failedSinceLastReport_ = true;
        break;
    }
}

void Connection::TakeStagedCommand() {
    if (!commandEvent_.IsSet()) return;
    std::lock_guard<platform::CriticalSection> lock(stagingLock_);
    std::memcpy(sentReport_.data(), stagingReport_.data(), outputLength_);
    sentTicket_ = stagedTicket_;
    commandEvent_.Reset();
}

// One write of the current command and one read of the device's report, unless a command staged
// during the wait for the report cuts the turn short. The device is used through a copy of its
// pointer that lives only for this exchange, so nothing here keeps the device open once Stop has
// taken it away.
Connection::Exchange Connection::ExchangeReports(platform::Dword* error) {
    std::shared_ptr<platform::HidFile> device = Device();
    if (device == nullptr) return Exchange::Stopping;
    inputReport_[in::kReportId] = 0;
    *error = device->Write(sentReport_.data(), outputLength_, &stopEvent_);
    // An aborted transfer is part of closing only when the connection is being closed.
    if (*error != platform::kErrorSuccess)
        return stopEvent_.IsSet() ? Exchange::Stopping : Exchange::WriteFailed;
    if (!ReadInputReport(*device, error)) {
        if (*error == platform::kErrorIoPending) return Exchange::Woken;
        return stopEvent_.IsSet() ? Exchange::Stopping : Exchange::ReadFailed;
    }
    return Exchange::Done;
}

// The wait for a report's first bytes gives way to a command staged meanwhile (the read is woken,
// nothing of the report is lost); the rest of a report that has begun is read without a break.
bool Connection::ReadInputReport(platform::HidFile& device, platform::Dword* error) {
    std::size_t have = 0;
    while (have < inputLength_) {
        std::size_t got = 0;
        *error = have == 0 ? device.ReadUnlessWoken(inputReport_.data(), inputLength_, &got, &stopEvent_)
                           : device.Read(inputReport_.data() + have, inputLength_ - have, &got, &stopEvent_);
        if (*error != platform::kErrorSuccess) return false;
        if (got == 0) {
            *error = platform::kErrorGenFailure;
            return false;
        }
        have += got;
    }
    return true;
}

// A write failure is acted on at once the first time (a removed device is closed and reopened);
// when the device keeps failing without a complete report in between, each new attempt waits the
// reopen pause first, so a broken device costs next to nothing.
void Connection::OnWriteFailed(platform::Dword error) {
    if (failedSinceLastReport_) PauseUnlessStopping();
    failedSinceLastReport_ = true;
    if (stopEvent_.IsSet()) return;
    if (RemovedDevice(error)) {
        OnRemoved();
        Reopen();
        return;
    }
    Debug(platform::FormatUtf16("HID::HID Write Error (%u)\n", static_cast<unsigned>(error)));
}

// The device is gone: its handle is closed, and every call waiting on it is woken to fail now
// rather than at the end of its wait.
void Connection::OnRemoved() {
    Debug(u"HID: Device removed.\n");
    CloseDevice();
    removals_.fetch_add(1, std::memory_order_acq_rel);
    reportEvent_.Set();
}

void Connection::PauseUnlessStopping() { stopEvent_.Wait(kReopenPauseMs); }

void Connection::OnReportRead() {
    const FiledReport filed = filing_.File(inputReport_.data(), inputLength_);
    // The device echoes the sequence of the command it answers: a response with the sequence of
    // the command in the report just written answers that command.
    if (filed.answersCommand && filed.sequence == sentReport_[out::kSequence]) {
        answerCorrupt_.store(filed.lengthCorrupt);
        answerLength_.store(filed.dataLength);
        answeredTicket_.store(sentTicket_);
    }
    failedReopens_ = 0;
    failedSinceLastReport_ = false;
    if (secondRequestDue_) {
        // The product name is asked for again once the device has answered; never in place of a
        // command that a caller has staged since.
        secondRequestDue_ = false;
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        if (latestTicket_.load() == firstRequest_) {
            Debug(u"HID: Sending INIT Command.\n");
            SendCommandLocked(CmdGetProductName);
        }
    }
    reportTicket_.store(sentTicket_);
    reportsRead_.fetch_add(1);
    reportEvent_.Set();
    std::memset(inputReport_.data() + in::kPayload, 0, in::kMinReportLength - in::kPayload);
}

void Connection::Reopen() {
    Debug(u"HID::Reopening HID\n");
    platform::Dword error = platform::kErrorSuccess;
    {
        std::lock_guard<std::mutex> reopening(reopenLock_);
        // Closing has begun: the device is not taken again.
        if (stopEvent_.IsSet()) return;
        std::unique_ptr<platform::HidFile> file = platform::OpenHidFile(path_, &error);
        if (file != nullptr) {
            std::lock_guard<std::mutex> lock(deviceLock_);
            device_ = std::move(file);
            deviceOpen_.store(true, std::memory_order_release);
            return;
        }
    }
    ReportOpenError(error);
    platform::SetLastError(error);
    CloseDevice();
    // The user is told when the device cannot be reached: after every 31 failed attempts without a
    // complete report in between. No device is held while the box waits.
    if (++failedReopens_ > kReopenAttemptsBeforeAlarm) {
        platform::ShowMessageBox(nullptr, u"Error on HID", u"XMOS",
                                 platform::kMbOk | platform::kMbIconExclamation);
        failedReopens_ = 0;
    }
}

Ticket Connection::SendCommand(std::uint16_t code) {
    Ticket ticket;
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        ticket = SendCommandLocked(code);
    }
    if (ticket != kNoTicket) WakePollThread();
    return ticket;
}

// A poll thread that waits for the device's next report writes the staged command at once,
// instead of a report period later. The command event is set before: the woken thread finds it.
void Connection::WakePollThread() {
    if (std::shared_ptr<platform::HidFile> device = Device()) device->Wake();
}

Ticket Connection::SendCommandLocked(std::uint16_t code) {
    if (!Ready()) return kNoTicket;
    DeviceState& state = State();
    // The device drops a command whose sequence equals the one it took last. Had every staged
    // command used up a sequence, one sent after 256 (or 512...) that were overwritten unsent
    // could repeat the last sent one's and be lost.
    const bool replacesUntaken = commandEvent_.IsSet() && stagedTicket_ != kNoTicket;
    if (!replacesUntaken)
        stagedSequence_ = static_cast<std::uint8_t>(state.sequenceCounter.fetch_add(1) & 0xFF);
    WriteOutputHeader(stagingReport_.data(), state.gpioOutWord.load(), code, stagedSequence_);
    stagedTicket_ = latestTicket_.fetch_add(1) + 1;
    commandEvent_.Set();
    return stagedTicket_;
}

void Connection::Withdraw(Ticket ticket) {
    {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        if (ticket == kNoTicket || stagedTicket_ != ticket) return;
        Debug(u"HID: Command withdrawn.\n");
        SendCommandLocked(CmdGetProductName);
    }
    WakePollThread();
}

template <typename Condition>
bool Connection::AwaitReport(Condition condition, std::uint32_t ms) {
    const std::uint32_t start = platform::GetTickCount();
    const std::uint64_t removals = Removals();
    for (;;) {
        // Reset before looking: a report read after the look sets the event again.
        reportEvent_.Reset();
        if (condition()) return true;
        if (!DeviceOpen() || Removals() != removals) return false;
        const std::uint32_t waited = platform::GetTickCount() - start;
        if (waited >= ms) return false;
        reportEvent_.Wait(ms - waited);
    }
}

bool Connection::AwaitFirstReport(std::uint32_t ms) {
    AwaitReport([&] { return reportsRead_.load() > 0 || startFailed_.load(); }, ms);
    return reportsRead_.load() > 0;
}

void Connection::AbandonInForkedChild() {
    if (device_ != nullptr) device_->AbandonInForkedChild();
    deviceOpen_.store(false);
}

bool Connection::AwaitFreshReport(std::uint32_t ms) {
    const std::uint64_t before = reportsRead_.load();
    return AwaitReport([&] { return reportsRead_.load() > before; }, ms);
}

bool Connection::AwaitReportAfter(Ticket ticket, std::uint32_t ms) {
    if (ticket == kNoTicket) return false;
    return AwaitReport([&] { return reportTicket_.load() >= ticket; }, ms);
}

Answer Connection::AwaitAnswer(Ticket ticket, std::uint32_t ms) {
    Answer answer;
    if (ticket == kNoTicket) return answer;
    answer.received = AwaitReport([&] { return answeredTicket_.load() == ticket; }, ms);
    if (answer.received) {
        answer.lengthCorrupt = answerCorrupt_.load();
        answer.dataLength = answerLength_.load();
    }
    return answer;
}

bool Connection::AwaitFiled(const std::function<bool()>& condition, std::uint32_t ms) {
    return AwaitReport(condition, ms);
}

Connection* CurrentConnection() { return CurrentSlot().get(); }

Connection* GuardConnection() {
    Connection* connection = CurrentConnection();
    if (connection == nullptr || !connection->Ready()) {
        platform::SetLastError(platform::kErrorInvalidHandle);
        return nullptr;
    }
    if (!connection->DeviceOpen()) {
        platform::SetLastError(platform::kErrorDeviceNotConnected);
        return nullptr;
    }
    return connection;
}

// A connection that could not start is closed again, so that no thread of it lingers and the
// device is free; the caller gets the reason.
int32_t FailOpening(platform::Dword error) {
    std::shared_ptr<Connection>& slot = CurrentSlot();
    if (slot != nullptr) {
        slot->Stop();
        slot.reset();
    }
    platform::SetLastError(error);
    return 0;
}

void AbandonConnectionInForkedChild() {
    std::shared_ptr<Connection>& slot = CurrentSlot();
    if (slot == nullptr) return;
    slot->AbandonInForkedChild();
    AbandonedInChild().push_back(std::move(slot));
    slot.reset();
}

bool DeviceReachable() {
    const Connection* connection = CurrentConnection();
    return connection != nullptr && connection->Ready() && connection->DeviceOpen();
}

namespace {

// Ends the open connection: its poll thread stops (bounded) and the device is closed.
void CloseConnection() {
    std::shared_ptr<Connection>& slot = CurrentSlot();
    Debug(u"Closing HID.\n");
    slot->Stop();
    slot.reset();
}

// The connection to the device at path, usable when this returns 1: the poll thread has read the
// device's first report. An open connection is closed first, unless path cannot name a device.
int32_t OpenConnection(const char16_t* path) {
    if (!PathFits(path)) return Refuse(0);
    if (CurrentConnection() != nullptr) CloseConnection();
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
        return FailOpening(error);
    }
    // Usable when this returns: the first call after it can prove its command taken.
    if (!slot->AwaitFirstReport()) {
        Debug(u"HID: No report from the device after opening.\n");
        return FailOpening(slot->StartFailed() ? platform::kErrorGenFailure : platform::kErrorInternalError);
    }
    return Succeed(1);
}

}  // namespace

}  // namespace tessel

using namespace tessel;

extern "C" {

int32_t TESSEL_CALL InitializeHIDUSBPacketPath(const char16_t* path) {
    const CallerLock caller;
    return OpenConnection(path);
}

int32_t TESSEL_CALL InitializeHIDUSBPacket(const HIDDeviceEntry* entry) {
    const CallerLock caller;
    return OpenConnection(entry != nullptr ? entry->path : nullptr);
}

int32_t TESSEL_CALL DestroyHIDUSBPacket(void) {
    const CallerLock caller;
    if (CurrentSlot() == nullptr) return FailWith(platform::kErrorDevNotExist, 0);
    CloseConnection();
    return Succeed(1);
}

int32_t TESSEL_CALL IsOnline(void) {
    const CallerLock caller;
    const Connection* connection = CurrentConnection();
    return Succeed(connection != nullptr && connection->DeviceOpen() ? 1 : 0);
}

int32_t TESSEL_CALL GetSerialNumberString(char16_t* buffer, uint32_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        return 0;
    }
    const CallerLock caller;
    buffer[0] = u'\0';
    Connection* connection = CurrentConnection();
    std::u16string serial;
    platform::Dword error = connection != nullptr ? connection->DeviceSerialNumber(&serial)
                                                  : platform::kErrorInvalidHandle;
    // The whole serial or none: a cut one could name another unit.
    if (error == platform::kErrorSuccess && serial.size() >= capacity)
        error = platform::kErrorInsufficientBuffer;
    if (error != platform::kErrorSuccess) {
        platform::SetLastError(error);
        return 0;
    }
    platform::CopyTruncated(buffer, capacity, serial);
    platform::SetLastError(platform::kErrorSuccess);
    return 1;
}

void TESSEL_CALL SendCommand(uint16_t command) {
    const CallerLock caller;
    Connection* connection = GuardConnection();
    if (connection == nullptr) return;
    connection->SendCommand(command);
    Succeed();
}

uint32_t TESSEL_CALL TesselGetLastError(void) { return platform::GetLastError(); }

}  // extern "C"
