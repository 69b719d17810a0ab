// The command transaction: how every device operation that waits for the device talks to it
// through the connection. One object runs one exchange, its steps in order:
//   1. the caller holds a connection whose poll thread has its buffers (GuardConnection);
//   2. fresh status: a report read after this point, so the busy bits are current;
//   3. busy wait: until the device's busy bits clear, within the variant's limit;
//   4. stage the payload, 5. send (the command's ticket comes back);
//   6. report wait: a report read after the command was written; without one the command is
//      withdrawn and the transaction fails, since nothing shows the device took it;
//   7. status check: a command error shows the operation's box and fails;
//   8. response wait: the response that answers this command, by ticket.
// A device removed before or during any step ends the transaction at once (every wait of the
// connection ends when the device goes), with ERROR_DEVICE_NOT_CONNECTED.
// The variants differ only in their rules: which steps they take and their limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/errors.h"
#include "tessel/connection.h"

namespace tessel {

constexpr std::uint32_t kSettleMs = 200;  // after a command the device acknowledged
constexpr std::uint32_t kBusyPollMs = 1;
// How long a busy wait lasts where the operation has no limit of its own: generous, so that only
// a device stuck busy runs into it.
constexpr std::uint32_t kBusyBoundMs = 30000;

// How long step 3 may wait.
struct BusyLimit {
    std::uint32_t ms = kBusyBoundMs;
    // The device's own limit: when it runs out the command is sent anyway ("Done.  (timeout)").
    // Without one the wait ends at kBusyBoundMs, or when the device is gone, and the command is
    // not sent ("Done.  (gave up)"): the transaction fails.
    bool sendWhenReached = false;

    static BusyLimit Of(std::uint32_t ms) { return {ms, true}; }
    static BusyLimit Unbounded() { return {kBusyBoundMs, false}; }
};

struct TransactionRules {
    std::uint16_t code = 0;
    bool freshStatus = true;
    BusyLimit busy;
    // A store emptied just before sending, so an answer without data reads as zeros.
    std::uint8_t* clearedStore = nullptr;
    std::size_t clearedStoreSize = 0;
    bool awaitReport = true;
    // Some answers take longer: after the report wait, this line, a pause and one more report.
    const char16_t* secondReportLine = nullptr;
    // Step 7 with this box text; null: the status byte is not examined.
    const char16_t* errorBoxText = nullptr;
    bool awaitAnswer = false;
    std::uint32_t answerWaitMs = kResponseWaitMs;
};

// The variants.
TransactionRules AcknowledgedCommand(std::uint16_t code, const char16_t* errorBoxText);
TransactionRules RecordQuery(std::uint16_t code, const char16_t* errorBoxText);
TransactionRules DataTransfer(std::uint16_t code, bool answerWanted, std::uint8_t* store,
                              std::size_t storeSize);
TransactionRules PostedCommand(std::uint16_t code);

enum class Outcome {
    Sent,          // posted without waiting
    Acknowledged,  // the device took it without a command error (or the status was not examined)
    Answered,      // the response to it was filed
    BusyGaveUp,    // the device stayed busy: nothing was sent (last error 1359)
    CommandError,  // status bit 7 after the command (box shown, last error 1359)
    NoReport,      // no report came after the command: it is withdrawn (last error 1359)
    NoAnswer,      // no response within the limit (last error 1359)
    Removed,       // the device was removed before or during the exchange (last error 1167)
};

struct TransactionResult {
    Outcome outcome = Outcome::Sent;
    Answer answer;
    // The last-error value that goes with a failed outcome; 0 otherwise.
    platform::Dword error = 0;
};

class CommandTransaction {
public:
    using Payload = std::function<void(StagingWriter&)>;

    CommandTransaction(Connection& connection, TransactionRules rules)
        : connection_(connection), rules_(rules) {}

    TransactionResult Run(const Payload& payload = nullptr);

private:
    enum class Busy { Clear, TimedOut, GaveUp };
    Busy WaitWhileBusy();
    bool CommandFailed();
    TransactionResult Fail(Outcome outcome, platform::Dword error);
    // A failed wait's outcome: Removed when the device went since the transaction began.
    TransactionResult FailWaiting(Outcome outcome);
    bool DeviceRemoved() const;

    Connection& connection_;
    const TransactionRules rules_;
    std::uint64_t removalsAtStart_ = 0;
};

// The pause after a command the device acknowledged, then last error 0. The caller lock is handed
// to the next caller first: the pause is this caller's, the device is free for others meanwhile.
void SettleAndClearError();

}  // namespace tessel
