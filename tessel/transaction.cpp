/*
 * Runs one command exchange with the device over a shared connection, following a rule set built
 * by one of the factory functions. Run() walks the steps in a fixed order and leaves at the first
 * one that fails, and the rules decide which optional steps take part. Busy and error state come
 * from the shared status byte, which is only as current as the last report read, so the waits for
 * reports come before the checks that rely on them. Failures also set the thread's last error.
 */
#include "tessel/transaction.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"
#include "tessel/caller_lock.h"

namespace tessel {

namespace {

constexpr std::uint32_t kSecondReportPauseMs = 100;
constexpr std::uint32_t kRecordBusyLimitMs = 1000;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

bool DeviceBusy() { return (State().statusByte.load() & kStatusBusyMask) != 0; }

}  // namespace

// After 1000 ms of busy the command is sent anyway, because BusyLimit::Of sets sendWhenReached.
TransactionRules AcknowledgedCommand(std::uint16_t code, const char16_t* errorBoxText) {
    TransactionRules rules;
    rules.code = code;
    rules.busy = BusyLimit::Of(kRecordBusyLimitMs);
    rules.errorBoxText = errorBoxText;
    return rules;
}

TransactionRules RecordQuery(std::uint16_t code, const char16_t* errorBoxText) {
    TransactionRules rules = AcknowledgedCommand(code, errorBoxText);
    rules.awaitAnswer = true;
    return rules;
}

// The box text stays null, so the status byte is not examined after the send, and Acknowledged
// here means only that a later report arrived. The store must hold at least storeSize bytes and
// outlive the transaction.
TransactionRules DataTransfer(std::uint16_t code, bool answerWanted, std::uint8_t* store,
                              std::size_t storeSize) {
    TransactionRules rules;
    rules.code = code;
    rules.busy = BusyLimit::Unbounded();
    rules.clearedStore = store;
    rules.clearedStoreSize = storeSize;
    rules.awaitAnswer = answerWanted;
    return rules;
}

// With no report awaited, Run() returns right after the send with the default outcome Sent. The
// busy check uses whatever status was read last.
TransactionRules PostedCommand(std::uint16_t code) {
    TransactionRules rules;
    rules.code = code;
    rules.freshStatus = false;
    rules.busy = BusyLimit::Unbounded();
    rules.awaitReport = false;
    return rules;
}

TransactionResult CommandTransaction::Run(const Payload& payload) {
    TransactionResult result;
    // Baseline for DeviceRemoved(), so it has to be taken before the first check; each Run() takes
    // a new one.
    removalsAtStart_ = connection_.Removals();
    if (DeviceRemoved()) return Fail(Outcome::Removed, platform::kErrorDeviceNotConnected);
    // A missing report alone does not end the exchange while the device is still there; the busy
    // wait then works from the older status.
    if (rules_.freshStatus && !connection_.AwaitFreshReport() && DeviceRemoved())
        return Fail(Outcome::Removed, platform::kErrorDeviceNotConnected);
    // TimedOut goes on to the send just as Clear does; only GaveUp stops here.
    if (WaitWhileBusy() == Busy::GaveUp) return FailWaiting(Outcome::BusyGaveUp);
    if (payload) connection_.Stage(payload);
    if (rules_.clearedStore != nullptr) {
        // Cleared under the store's lock and before the send, since clearing later could wipe data
        // that the answer had already brought.
        std::lock_guard<platform::CriticalSection> lock(State().storeLock);
        std::memset(rules_.clearedStore, 0, rules_.clearedStoreSize);
    }
    const Ticket ticket = connection_.SendCommand(rules_.code);
    if (!rules_.awaitReport) return result;

    // Only a report read after the command was written says anything about it: a device that is
    // gone, or whose reads have stalled, leaves the status of an older report.
    if (!connection_.AwaitReportAfter(ticket)) {
        connection_.Withdraw(ticket);
        Debug(u"No report after the command.\n");
        return FailWaiting(Outcome::NoReport);
    }
    if (rules_.secondReportLine != nullptr) {
        Debug(rules_.secondReportLine);
        platform::Sleep(kSecondReportPauseMs);
        if (!connection_.AwaitFreshReport() && DeviceRemoved()) return FailWaiting(Outcome::NoAnswer);
    }
    // The null test comes first, so CommandFailed() always has a text for its box.
    if (rules_.errorBoxText != nullptr && CommandFailed())
        return Fail(Outcome::CommandError, platform::kErrorInternalError);
    result.outcome = Outcome::Acknowledged;
    if (!rules_.awaitAnswer) return result;

    if (DeviceRemoved()) return FailWaiting(Outcome::NoAnswer);
    result.answer = connection_.AwaitAnswer(ticket, rules_.answerWaitMs);
    if (!result.answer.received) return FailWaiting(Outcome::NoAnswer);
    result.outcome = Outcome::Answered;
    return result;
}

TransactionResult CommandTransaction::Fail(Outcome outcome, platform::Dword error) {
    TransactionResult result;
    result.outcome = outcome;
    result.error = error;
    platform::SetLastError(error);
    return result;
}

// The counter catches a device that was unplugged and plugged in again between two checks: it is
// open, but the count has moved from, say, 3 to 4, and the exchange begun with it is void.
bool CommandTransaction::DeviceRemoved() const {
    return !connection_.DeviceOpen() || connection_.Removals() != removalsAtStart_;
}

TransactionResult CommandTransaction::FailWaiting(Outcome outcome) {
    if (DeviceRemoved()) return Fail(Outcome::Removed, platform::kErrorDeviceNotConnected);
    return Fail(outcome, platform::kErrorInternalError);
}

CommandTransaction::Busy CommandTransaction::WaitWhileBusy() {
    if (!DeviceBusy()) return Busy::Clear;
    Debug(u"Waiting for previous command to complete...");
    const std::uint32_t start = platform::GetTickCount();
    while (DeviceBusy()) {
        // The busy bits come from the last report read: a device that is gone will not clear them.
        if (DeviceRemoved()) {
            Debug(u"Done.  (gave up)\n");
            return Busy::GaveUp;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 gives
        // 16 ms.
        if (platform::GetTickCount() - start >= rules_.busy.ms) {
            if (!rules_.busy.sendWhenReached) {
                Debug(u"Done.  (gave up)\n");
                return Busy::GaveUp;
            }
            Debug(u"Done.  (timeout)\n");
            return Busy::TimedOut;
        }
        platform::Sleep(kBusyPollMs);
    }
    Debug(u"Done.\n");
    return Busy::Clear;
}

bool CommandTransaction::CommandFailed() {
    if ((State().statusByte.load() & kStatusCommandError) == 0) return false;
    Debug(u"Command Error...");
    platform::ShowMessageBox(nullptr, rules_.errorBoxText, u"Error", platform::kMbOk);
    return true;
}

// The error is cleared last, so the caller sees 0 whatever the pause left behind.
void SettleAndClearError() {
    PauseAfterExchange(kSettleMs);
    platform::SetLastError(platform::kErrorSuccess);
}

}  // namespace tessel
