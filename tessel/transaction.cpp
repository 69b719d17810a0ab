#include "tessel/transaction.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/message_box.h"

namespace tessel {

namespace {

constexpr std::uint32_t kSecondReportPauseMs = 100;
constexpr std::uint32_t kRecordBusyLimitMs = 1000;

void Debug(std::u16string_view text) { platform::DebugOutput(text); }

bool DeviceBusy() { return (State().statusByte.load() & kStatusBusyMask) != 0; }

}  // namespace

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
    if (rules_.freshStatus) connection_.AwaitFreshReport();
    if (WaitWhileBusy() == Busy::GaveUp) {
        platform::SetLastError(platform::kErrorInternalError);
        result.outcome = Outcome::BusyGaveUp;
        return result;
    }
    if (payload) connection_.Stage(payload);
    if (rules_.clearedStore != nullptr) {
        std::lock_guard<platform::CriticalSection> lock(State().storeLock);
        std::memset(rules_.clearedStore, 0, rules_.clearedStoreSize);
    }
    const Ticket ticket = connection_.SendCommand(rules_.code);
    if (!rules_.awaitReport) return result;

    connection_.AwaitReportAfter(ticket);
    if (rules_.secondReportLine != nullptr) {
        Debug(rules_.secondReportLine);
        platform::Sleep(kSecondReportPauseMs);
        connection_.AwaitFreshReport();
    }
    if (rules_.errorBoxText != nullptr && CommandFailed()) {
        result.outcome = Outcome::CommandError;
        return result;
    }
    result.outcome = Outcome::Acknowledged;
    if (!rules_.awaitAnswer) return result;

    result.answer = connection_.AwaitAnswer(ticket, rules_.answerWaitMs);
    result.outcome = result.answer.received ? Outcome::Answered : Outcome::NoAnswer;
    return result;
}

CommandTransaction::Busy CommandTransaction::WaitWhileBusy() {
    if (!DeviceBusy()) return Busy::Clear;
    Debug(u"Waiting for previous command to complete...");
    const std::uint32_t start = platform::GetTickCount();
    while (DeviceBusy()) {
        // The busy bits come from the last report read: a device that is gone will not clear them.
        const bool lost = !rules_.busy.sendWhenReached && !connection_.DeviceOpen();
        if (lost || platform::GetTickCount() - start >= rules_.busy.ms) {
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
    platform::SetLastError(platform::kErrorInternalError);
    return true;
}

void Settle() {
    platform::Sleep(kSettleMs);
    platform::SetLastError(platform::kErrorSuccess);
}

}  // namespace tessel
