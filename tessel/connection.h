// The one connection of the process to the device, and the poll thread that owns the device for
// the connection's life: it writes the current output report and reads the device's input report
// over and over, reopens a lost device, keeps the live signals and files every response in its
// store. Operations never touch the device: they stage a command, hand it over with SendCommand
// and wait on the poll thread's events (the command transaction below).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/sync.h"
#include "tessel/protocol.h"

namespace tessel {

// Timing rules of the connection, in platform milliseconds.
constexpr std::uint32_t kReportWaitMs = 1000;      // for the next input report
constexpr std::uint32_t kResponseWaitMs = 10000;   // for a response to be filed
constexpr std::uint32_t kThreadExitWaitMs = 1000;  // for the poll thread to end on close
constexpr std::uint32_t kReopenPauseMs = 1000;     // before a reopen while no handle is held
constexpr std::uint32_t kSettleMs = 200;           // after a command the device acknowledged
constexpr std::uint32_t kBusyPollMs = 1;
// Failed reopens (without a complete input report between them) before the user is told.
constexpr std::uint32_t kReopenAttemptsBeforeAlarm = 30;
// How long an operation waits for the device's busy bits to clear where it has no limit of its
// own: generous, so that only a device stuck busy runs into it.
constexpr std::uint32_t kBusyBoundMs = 30000;
constexpr std::uint32_t kNoBusyLimit = 0;

constexpr std::size_t kSpiResponseStoreSize = 1024;
constexpr std::size_t kTedsResponseStoreSize = 1024;
constexpr std::uint8_t kNoSequenceYet = 0xFF;

// The device's live signals and response stores. Library-wide: they are zero at load and outlive
// connections. One writer, the poll thread; the stores are read and written under storeLock so a
// caller never sees half a record.
struct DeviceState {
    std::atomic<std::uint8_t> statusByte{0};
    std::atomic<std::uint16_t> gpioInWord{0};
    std::atomic<std::uint16_t> adcValues[kAdcChannels] = {};
    std::atomic<std::uint16_t> gpioOutWord{0};
    std::atomic<std::uint16_t> sequenceCounter{0};

    platform::CriticalSection storeLock;
    std::uint8_t productNameStore[kProductNameRecordSize] = {};
    std::uint8_t spiResponseStore[kSpiResponseStoreSize] = {};
    std::uint8_t tedsResponseStore[kTedsResponseStoreSize] = {};
    std::uint8_t pinResponseStore[kPinRecordSize] = {};
    std::uint8_t calibrationStore[kCalibrationRecordSize] = {};
    std::uint32_t veyraStore[2] = {};
    std::uint8_t layoutStore[kLayoutRecordSize] = {};
};

DeviceState& State();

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

// What a busy wait ended with.
enum class BusyWaitResult { Clear, TimedOut, GaveUp };

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::u16string path, std::unique_ptr<platform::HidFile> device);
    ~Connection();

    // Starts the poll thread; false with the last error when no thread could be made.
    bool StartPollThread();
    // Asks the poll thread to end and waits for it up to kThreadExitWaitMs; a thread that does not
    // end in time is left to end by itself and frees what it owns then.
    void Stop();

    // The poll thread has its buffers: operations can stage commands.
    bool Ready() const { return buffersReady_.load(std::memory_order_acquire); }
    bool DeviceOpen() const { return deviceOpen_.load(std::memory_order_acquire); }
    std::size_t OutputLength() const { return outputLength_; }

    // Writes the output report header for code with the next sequence and hands it over.
    void SendCommand(std::uint16_t code);

    // The command transaction's steps.
    void FreshStatus();
    BusyWaitResult BusyWait(std::uint32_t limitMs);
    template <typename Fill>
    void Stage(Fill fill) {
        std::lock_guard<platform::CriticalSection> lock(stagingLock_);
        StagingWriter writer(stagingReport_.data(), outputLength_);
        fill(writer);
    }
    platform::Dword WaitReport(std::uint32_t ms = kReportWaitMs);
    // Waits for a filed response up to kResponseWaitMs; true when one came.
    bool WaitResponse(std::uint32_t ms = kResponseWaitMs);

    platform::Event& ResponseEvent() { return responseEvent_; }
    platform::Event& ReportEvent() { return reportEvent_; }

private:
    std::uint32_t Run();
    bool AllocateBuffers(const platform::ReportLengths& lengths);
    void ReleaseBuffers();
    void Turn();
    bool ReadInputReport(platform::Dword* error);
    void SignalReport();
    void SignalResponse();
    void SignalUnlessCommandPending(platform::Event& event);
    void TakeLiveValues();
    void Dispatch();
    void FileSpiData(std::size_t lengthOffset, std::size_t dataOffset, std::size_t limit,
                     std::uint8_t* store, const char* corruptFormat);
    void CloseDevice();
    void Reopen();

    std::u16string path_;  // at most 259 characters
    std::unique_ptr<platform::HidFile> device_;  // the poll thread's while it runs
    std::atomic<bool> deviceOpen_{false};

    platform::Event stopEvent_;
    platform::Event threadExitEvent_;
    platform::Event responseEvent_;
    platform::Event reportEvent_;
    platform::Event commandEvent_;
    platform::CriticalSection stagingLock_;
    platform::Thread thread_;

    std::atomic<bool> buffersReady_{false};
    std::size_t inputLength_ = 0;
    std::size_t outputLength_ = 0;
    std::vector<std::uint8_t> stagingReport_;  // guarded by stagingLock_
    std::vector<std::uint8_t> inputReport_;    // the poll thread's
    std::vector<std::uint8_t> sentReport_;     // the poll thread's
    std::uint8_t lastSequence_ = kNoSequenceYet;
    bool secondRequestDue_ = false;
    std::uint32_t reopenCount_ = 0;
};

// The open connection, or null. Only the library's callers (one thread at a time) change it.
Connection* CurrentConnection();

// Transaction step 1: the connection when its poll thread has its buffers; otherwise null with
// last error ERROR_INVALID_HANDLE.
Connection* GuardConnection();

// Transaction step 7: on a command error writes "Command Error...", shows the box with boxText
// (title "Error"), sets last error 1359 and returns false.
bool CheckCommandStatus(const char16_t* boxText);

}  // namespace tessel
