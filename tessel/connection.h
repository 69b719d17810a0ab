// The one connection of the process to the device, and the poll thread that owns the device for
// the connection's life: it writes the current output report and reads the device's input report
// over and over, reopens a lost device, keeps the live signals and files every response in its
// store. Operations never touch the device: they stage a command and hand it over with
// SendCommand, which gives them the command's ticket and wakes the poll thread from its wait for
// the next report, so the command is written at once; the poll thread then tells which ticket was
// in the report it wrote before each read, and which ticket a filed response answers. So "this
// report came after my command" and "this answers my command" are comparisons of tickets, never
// guesses from the state of an event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/sync.h"
#include "tessel/device_state.h"
#include "tessel/protocol.h"
#include "tessel/response_filing.h"

namespace tessel {

// Timing rules of the connection, in platform milliseconds.
constexpr std::uint32_t kReportWaitMs = 1000;      // for the next input report
constexpr std::uint32_t kResponseWaitMs = 10000;   // for a response to be filed
constexpr std::uint32_t kThreadExitWaitMs = 1000;  // for the poll thread to end on close
constexpr std::uint32_t kReopenPauseMs = 1000;     // before a reopen while no handle is held, and
                                                   // before retrying a device that keeps failing
// Failed reopens (without a complete input report between them) before the user is told.
constexpr std::uint32_t kReopenAttemptsBeforeAlarm = 30;

// A command handed to the poll thread: numbered from 1 in the order SendCommand staged them.
using Ticket = std::uint64_t;
constexpr Ticket kNoTicket = 0;

// What the response to a command brought.
struct Answer {
    bool received = false;
    bool lengthCorrupt = false;
    std::size_t dataLength = 0;
};

// Bounded writes into the staging report: a field that would end past the report is not written.
class StagingWriter {
public:
    StagingWriter(std::uint8_t* report, std::size_t length) : report_(report), length_(length) {}
    bool Fits(std::size_t offset, std::size_t count) const {
        return offset <= length_ && count <= length_ - offset;
    }
    void Put8(std::size_t offset, std::uint8_t value);
    void Put16(std::size_t offset, std::uint16_t value);
    void Put32(std::size_t offset, std::uint32_t value);
    void PutBytes(std::size_t offset, const void* data, std::size_t count);

private:
    std::uint8_t* report_;
    std::size_t length_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::u16string path, std::unique_ptr<platform::HidFile> device);
    ~Connection();

    // Starts the poll thread; false with the last error when no thread could be made.
    bool StartPollThread();
    // Asks the poll thread to end and waits for it up to kThreadExitWaitMs. A thread that does not
    // end in time (held by a message box) is left to end by itself; the device is closed here in
    // any case, so that the next connection can open it.
    void Stop();

    // The poll thread has its buffers: operations can stage commands.
    bool Ready() const { return buffersReady_.load(std::memory_order_acquire); }
    bool DeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire); }
    // How many times the poll thread found the device removed: a call whose exchange saw this
    // change lost its command with the device.
    std::uint64_t Removals() const { return removals_.load(std::memory_order_acquire); }
    // The poll thread ended at its start: the device's reports could not be described or are too
    // short for the protocol.
    bool StartFailed() const { return startFailed_.load(); }
    std::size_t OutputLength() const { return outputLength_; }

    // Writes a command's payload into the staging report.
    template <typename Fill>
    void Stage(Fill fill) {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        if (!Ready()) return;
        StagingWriter writer(stagingReport_.data(), outputLength_);
        fill(writer);
    }
    // Writes the output report header for code and hands the command to the poll thread.
    // kNoTicket when the poll thread has no buffers. A command that replaces one the poll thread
    // has not taken yet keeps that one's sequence: only commands that reach the device use up
    // sequences, so two commands written one after the other never carry the same one.
    Ticket SendCommand(std::uint16_t code);
    // Takes back a command whose caller was told it failed, so that it is never written later
    // (when the device comes back): while nothing newer was staged, a harmless product name
    // request takes its place.
    void Withdraw(Ticket ticket);
    // The ticket of the latest command staged.
    Ticket LatestTicket() const { return latestTicket_.load(); }

    // Waits up to ms for the poll thread's first complete input report: until then no command can
    // be proven taken. False at once when the poll thread gave up at its start.
    bool AwaitFirstReport(std::uint32_t ms = kReportWaitMs);
    // The USB serial number of the device the connection holds: kErrorSuccess, kErrorNotFound
    // when it has none, kErrorDeviceNotConnected while the device is away.
    platform::Dword DeviceSerialNumber(std::u16string* serial);

    // Every wait below ends early, false, once the device is away: nothing more comes from it.
    // Waits up to ms for a complete input report read after this call.
    bool AwaitFreshReport(std::uint32_t ms = kReportWaitMs);
    // Waits up to ms for a complete input report read after the command was written.
    bool AwaitReportAfter(Ticket ticket, std::uint32_t ms = kReportWaitMs);
    // Waits up to ms for the response that answers the command.
    Answer AwaitAnswer(Ticket ticket, std::uint32_t ms = kResponseWaitMs);
    // Waits up to ms until condition() holds; it is looked at whenever the poll thread has read
    // (and filed) a report.
    bool AwaitFiled(const std::function<bool()>& condition, std::uint32_t ms);

    // In the child of a fork, where the poll thread does not exist: closes the child's copy of the
    // device without taking a lock a parent's thread may have held. The connection is not used
    // again.
    void AbandonInForkedChild();

private:
    std::uint32_t Run();
    bool AllocateBuffers(const platform::ReportLengths& lengths);
    void ReleaseBuffers();
    void Turn();
    void TakeStagedCommand();
    enum class Exchange { Done, Woken, Stopping, WriteFailed, ReadFailed };
    Exchange ExchangeReports(platform::Dword* error);
    bool ReadInputReport(platform::HidFile& device, platform::Dword* error);
    void OnReportRead();
    void OnWriteFailed(platform::Dword error);
    void OnRemoved();
    void PauseUnlessStopping();
    Ticket SendCommandLocked(std::uint16_t code);
    void WakePollThread();
    std::shared_ptr<platform::HidFile> Device();
    void CloseDevice();
    void Reopen();
    // Waits until condition() holds, at most ms; condition is looked at whenever the poll thread
    // has read a report.
    template <typename Condition>
    bool AwaitReport(Condition condition, std::uint32_t ms);

    std::u16string path_;  // at most 259 characters

    // The device handle: the poll thread uses it, Stop takes it away. Guarded by deviceLock_; I/O
    // runs on a copy of the pointer, never under the lock.
    std::mutex deviceLock_;
    std::shared_ptr<platform::HidFile> device_;
    std::atomic<bool> deviceOpen_{false};
    std::atomic<std::uint64_t> removals_{0};
    // Held by a reopen from its look at stopEvent_ until the device it opened is stored, and by
    // Stop before it closes the device: a reopen either ends before the close (which closes what
    // it opened) or sees the connection closing and opens nothing.
    std::mutex reopenLock_;

    platform::Event stopEvent_;
    platform::Event threadExitEvent_;
    platform::Event commandEvent_;  // a staged command waits to be written
    platform::Event reportEvent_;   // pulsed after every complete read; waiters compare counts
    platform::CriticalSection stagingLock_;
    platform::Thread thread_;

    std::atomic<bool> buffersReady_{false};
    std::atomic<bool> startFailed_{false};  // the poll thread ended at its start
    std::size_t inputLength_ = 0;
    std::size_t outputLength_ = 0;
    std::vector<std::uint8_t> stagingReport_;  // guarded by stagingLock_
    Ticket stagedTicket_ = kNoTicket;          // guarded by stagingLock_
    std::uint8_t stagedSequence_ = 0;          // guarded by stagingLock_
    std::atomic<Ticket> latestTicket_{kNoTicket};

    // Written by the poll thread only.
    std::vector<std::uint8_t> inputReport_;
    std::vector<std::uint8_t> sentReport_;
    Ticket sentTicket_ = kNoTicket;  // the command in sentReport_
    ResponseFiling filing_;
    bool secondRequestDue_ = false;
    Ticket firstRequest_ = kNoTicket;
    std::uint32_t failedReopens_ = 0;
    bool failedSinceLastReport_ = false;

    // What the poll thread has seen, for the waiters.
    std::atomic<std::uint64_t> reportsRead_{0};
    std::atomic<Ticket> reportTicket_{kNoTicket};    // written before the last complete read
    std::atomic<Ticket> answeredTicket_{kNoTicket};  // answered by the last filed response
    std::atomic<bool> answerCorrupt_{false};
    std::atomic<std::size_t> answerLength_{0};
};

// The open connection, or null. Read and changed under the caller lock only.
Connection* CurrentConnection();

// Closes the connection being opened and gives the caller error: no thread of it lingers, the
// device is free again.
std::int32_t FailOpening(platform::Dword error);

// In the child of a fork: the inherited connection is not the child's. It is set aside (its poll
// thread is the parent's) and every call fails as without a connection; the child may open its own.
void AbandonConnectionInForkedChild();

// The connection when its poll thread has its buffers and holds the device; otherwise null with
// last error ERROR_INVALID_HANDLE (no usable connection) or ERROR_DEVICE_NOT_CONNECTED (the device
// was removed and is not back yet).
Connection* GuardConnection();

// A connection whose poll thread has its buffers and holds the device: only then can a wait on
// the device's live signals end by the device's doing.
bool DeviceReachable();

}  // namespace tessel
