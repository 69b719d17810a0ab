// The simulated Trevalon-200, HID side: a virtual device on the platform's HID bus that answers the
// library's output reports with input reports the way the firmware does. It paces its input
// reports like a USB interrupt endpoint (one per millisecond of the platform clock), keeps the
// live signals, and carries each command out through a table of command handlers, so that the
// firmware's parts (pins, flash, the SPI bus and what sits on it) plug in as handlers.
//
// Tests drive it through its fault switches: unplugging, failing writes, stalling reads,
// corrupting reports and failing commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/process.h"
#include "sim/wire.h"

namespace sim {

// The serial number a simulated unit reports unless it is given another.
constexpr char16_t kDefaultSerialNumber[] = u"SIM0000001";
// The USB port of a simulated unit unless it is given another: the first of the simulated
// station's ports "sim-1", "sim-2", ...
constexpr char16_t kDefaultUsbPort[] = u"sim-1";

struct DeviceOptions {
    std::uint16_t vendorId = 0x20B1;
    std::uint16_t productId = 0x2027;
    int interfaceNumber = 3;  // -1: not part of a composite device (no "mi_" token)
    std::u16string instance = u"7&1b2c3d4e&0&0003";
    std::uint32_t inputLength = 514;
    std::uint32_t outputLength = 277;
    std::uint32_t reportIntervalMs = 1;
    // How long the device reports busy after it took a command.
    std::uint32_t busyAfterCommandMs = 2;
    std::string productName = "Trevalon-200";
    // The USB serial number (its string descriptor); empty: the unit has none.
    std::u16string serialNumber = kDefaultSerialNumber;
    // The USB port it is plugged into (platform::InterfaceIdentity); empty: not on USB.
    std::u16string usbPort = kDefaultUsbPort;
    // How many of the latest commands the device remembers for Commands(); CountCommands counts
    // every command all the same. A device that runs for a program's whole life keeps few.
    std::size_t keptCommands = 4096;
};

// What a command handler answers. Writes outside the input report are dropped.
class Reply {
public:
    explicit Reply(std::size_t inputLength) : payload_(inputLength, 0) {}
    // A response with data (status bit 2) and this response code.
    void Respond(std::uint16_t code) {
        code_ = code;
        dataValid_ = true;
    }
    void Fail() { failed_ = true; }
    // Keep the device busy this much longer than usual (slow commands such as flash writes).
    void ExtendBusy(std::uint32_t ms) { extraBusyMs_ += ms; }
    void Put8(std::size_t offset, std::uint8_t value);
    void Put16(std::size_t offset, std::uint16_t value);
    void Put32(std::size_t offset, std::uint32_t value);
    void PutBytes(std::size_t offset, const std::uint8_t* data, std::size_t count);

    std::uint16_t code() const { return code_; }
    bool dataValid() const { return dataValid_; }
    bool failed() const { return failed_; }
    std::uint32_t extraBusyMs() const { return extraBusyMs_; }
    const std::vector<std::uint8_t>& payload() const { return payload_; }

private:
    std::vector<std::uint8_t> payload_;
    std::uint16_t code_ = 0;
    bool dataValid_ = false;
    bool failed_ = false;
    std::uint32_t extraBusyMs_ = 0;
};

// A command as the device received it.
struct ReceivedCommand {
    std::uint16_t code = 0;
    std::uint8_t sequence = 0;
    std::uint16_t gpioOut = 0;
    std::vector<std::uint8_t> report;  // the whole output report
    double receivedAt = 0.0;           // platform::GetPreciseTickCount when it came
};

// Ways to spoil the next input reports.
enum class Corruption { None, Magic, Checksum, SpiLength, FlashLength };

class TrevalonDevice : public platform::VirtualHidDevice,
                       public std::enable_shared_from_this<TrevalonDevice> {
public:
    using Handler = std::function<void(const ReceivedCommand&, Reply&)>;

    explicit TrevalonDevice(DeviceOptions options = {});
    ~TrevalonDevice() override;

    // VirtualHidDevice
    std::u16string InterfacePath() const override;
    platform::ReportLengths Lengths() const override;
    platform::Dword Open() override;
    void Close() override;
    platform::Dword Write(const std::uint8_t* report, std::size_t length) override;
    platform::Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
                         std::uint32_t timeoutMs) override;
    bool Present() const override;
    void InterruptRead() override;
    std::u16string SerialNumber() const override;
    std::u16string UsbPort() const override { return options_.usbPort; }

    // Plugging into the process's HID bus.
    void Plug();
    void Unplug();
    // A reboot: the device leaves the bus leaveAfterMs from now, comes back awayMs later and then
    // reports its firmware running (gpioIn bit 10).
    void Reenumerate(std::uint32_t leaveAfterMs, std::uint32_t awayMs);

    // Firmware parts register the commands they carry out.
    void SetHandler(std::uint16_t code, Handler handler);

    // Live signals.
    void SetGpioIn(std::uint16_t word);
    std::uint16_t GpioIn() const;
    void SetInitialized(bool initialized);
    void SetAdc(unsigned channel, std::uint16_t reading);
    // Bits of gpioIn that are set while an SPI answer is not ready (the DSP module's busy line).
    void SetGpioInBits(std::uint16_t mask, bool set);

    // Fault switches.
    void FailWritesWith(platform::Dword error);  // 0: writes succeed again
    void StallReads(bool stalled);
    // Takes no output report while held, as a device that NAKs them: the host's write waits.
    void HoldWrites(bool held);
    // Writes that found writes held.
    std::uint64_t HeldWrites() const;
    // The next reads fail with error.
    void FailReads(platform::Dword error, unsigned reads = 1);
    void Corrupt(Corruption corruption, unsigned reports = 1);
    // The next command received fails: status bit 7 is set from now until the command after it.
    void FailNextCommand();
    // Commands with this code are taken but never answered.
    void IgnoreCommand(std::uint16_t code, bool ignore = true);
    // Reports busy from now on until cleared, whatever it is told.
    void StayBusy(bool busy);
    // Answers with data valid cleared (status bit 2) for this code.
    void AnswerWithoutData(std::uint16_t code, bool withoutData = true);

    // Holds the poll thread at its start (while it asks for the report lengths) until released.
    void HoldReportLengths(bool hold);
    // Holds every open of the device until released, as a system open that takes its time.
    void HoldOpens(bool hold);
    // Opens that found opens held, and opens that took the device.
    std::uint64_t HeldOpens() const;
    std::uint64_t Opens() const;
    // Reports an answer as if the firmware had pushed it: with this sequence, code and payload
    // (input report offsets), data valid as given.
    void InjectResponse(std::uint8_t sequence, std::uint16_t code,
                        const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& fields,
                        bool dataValid = true);
    // The sequence of the answer currently reported.
    std::uint8_t ResponseSequence() const;

    // The latest commands the device received (at most options().keptCommands), oldest first.
    std::vector<ReceivedCommand> Commands() const;
    // Every command with this code received since the last ClearCommands.
    std::size_t CountCommands(std::uint16_t code) const;
    void ClearCommands();
    bool IsOpen() const;
    std::uint64_t ReportsSent() const;
    // Every write the host tried, failed ones included.
    std::uint64_t WriteAttempts() const;
    // Reads that found reads stalled: once one has, the host's reader is held until they go on.
    std::uint64_t StalledReads() const;
    // When the last report sent was due on the device's report timeline (platform milliseconds,
    // fractional, on the count of platform::GetPreciseTickCount).
    double LastReportDue() const;

    const DeviceOptions& options() const { return options_; }

private:
    void Execute(const ReceivedCommand& command);
    void Remember(ReceivedCommand command);
    void BuildReport(std::uint8_t* report);
    void ScheduleNextReport(double now);
    double ReportDue(std::uint64_t index) const;
    std::uint32_t Now() const;

    // Read without the lock: the HID bus asks for presence while it holds its own.
    std::atomic<bool> reenumerating_{false};
    std::atomic<std::uint32_t> awayFrom_{0};
    std::atomic<std::uint32_t> awayUntil_{0};

    const DeviceOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    platform::ForkRenewal forkRenewal_{[this] {
        platform::RenewInPlace(mutex_);
        platform::RenewInPlace(changed_);
    }};
    bool holdLengths_ = false;
    bool holdOpens_ = false;
    std::uint64_t heldOpens_ = 0;
    std::uint64_t opens_ = 0;
    std::map<std::uint16_t, Handler> handlers_;

    bool open_ = false;
    bool haveCommand_ = false;
    std::uint8_t lastCommandSequence_ = 0;
    std::deque<ReceivedCommand> received_;
    std::map<std::uint16_t, std::size_t> receivedCounts_;

    // The response being reported: its sequence, code and payload; shown once not busy.
    std::uint8_t responseSequence_ = 0;
    std::uint8_t shownSequence_ = 0;
    std::uint16_t responseCode_ = 0;
    bool responseDataValid_ = false;
    std::vector<std::uint8_t> responsePayload_;
    std::uint32_t busyUntil_ = 0;
    bool commandError_ = false;
    bool failNext_ = false;

    std::uint16_t gpioIn_ = wire::status::kGpioInFirmwareRunning;
    std::uint16_t adc_[wire::status::kAdcChannels] = {0x0123, 0x0456, 0x0789, 0x0ABC};
    unsigned nextAdcChannel_ = 0;
    // Reports are due on a fixed timeline: report n at timelineStart_ + n intervals.
    bool timelineStarted_ = false;
    double timelineStart_ = 0.0;
    std::uint64_t nextReportIndex_ = 0;
    double lastReportDue_ = 0.0;
    bool interruptRead_ = false;
    std::uint64_t reportsSent_ = 0;

    platform::Dword writeError_ = 0;
    bool readsStalled_ = false;
    bool writesHeld_ = false;
    std::uint64_t heldWrites_ = 0;
    platform::Dword readError_ = 0;
    unsigned failReads_ = 0;
    std::uint64_t writeAttempts_ = 0;
    std::uint64_t stalledReads_ = 0;
    bool stayBusy_ = false;
    Corruption corruption_ = Corruption::None;
    unsigned corruptReports_ = 0;
    std::map<std::uint16_t, bool> ignored_;
    std::map<std::uint16_t, bool> withoutData_;
};

}  // namespace sim
