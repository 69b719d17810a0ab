/*
 * Plays the device's side of a HID exchange. Write checks an output report, runs the handler
 * registered for its code and stores the answer; Read paces input reports along a fixed timeline
 * and builds each from the stored answer, the live signals and the fault switches. They share
 * their state under mutex_, and changed_ wakes threads that wait for a switch to be released or
 * for the next report. A new answer stays hidden until the device's busy time is over. Presence is
 * kept in atomics instead, so that asking for it takes no lock.
 */
#include "sim/trevalon_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/utf16.h"

namespace sim {

namespace {

namespace command = wire::command;
namespace status = wire::status;
namespace answer = wire::answer;

// The sequence the device reports before it has answered anything: the host ignores it.
constexpr std::uint8_t kNothingAnsweredYet = 0xFF;
// A length field no SPI response may carry.
constexpr std::uint16_t kCorruptSpiLength = 486;
constexpr std::uint16_t kCorruptFlashLength = 257;
constexpr std::uint16_t kProductRecordVersion = 0x0100;
// A USB string descriptor holds at most this many UTF-16 characters.
constexpr std::size_t kMaxStringDescriptorCharacters = 126;

}  // namespace

void Reply::Put8(std::size_t offset, std::uint8_t value) { PutBytes(offset, &value, 1); }

void Reply::Put16(std::size_t offset, std::uint16_t value) {
    std::uint8_t bytes[2];
    platform::WriteLe16(bytes, value);
    PutBytes(offset, bytes, 2);
}

void Reply::Put32(std::size_t offset, std::uint32_t value) {
    std::uint8_t bytes[4];
    platform::WriteLe32(bytes, value);
    PutBytes(offset, bytes, 4);
}

// Clips to the payload: with 514 bytes, four bytes put at offset 512 leave two written. The offset
// is compared first because the subtraction below would wrap for an offset past the end.
void Reply::PutBytes(std::size_t offset, const std::uint8_t* data, std::size_t count) {
    if (offset >= payload_.size()) return;
    count = std::min(count, payload_.size() - offset);
    if (count != 0) std::memcpy(payload_.data() + offset, data, count);
}

TrevalonDevice::TrevalonDevice(DeviceOptions options) : options_(std::move(options)) {
    responseSequence_ = kNothingAnsweredYet;
    shownSequence_ = kNothingAnsweredYet;
    SetHandler(wire::CmdGetProductName, [this](const ReceivedCommand&, Reply& reply) {
        reply.Respond(wire::CmdGetProductName);
        // The record opens with its size and version ahead of the name.
        reply.Put16(answer::kProductRecord, answer::kProductRecordSize);
        reply.Put16(answer::kProductRecord + 2, kProductRecordVersion);
        const std::string& name = options_.productName;
        // One byte of the record is held back, so even a name cut to fit is followed by a zero
        // from the cleared payload.
        const std::size_t room = answer::kProductRecordSize - answer::kProductNameInRecord - 1;
        reply.PutBytes(answer::kProductRecord + answer::kProductNameInRecord,
                       reinterpret_cast<const std::uint8_t*>(name.data()),
                       std::min(name.size(), room));
    });
}

TrevalonDevice::~TrevalonDevice() = default;

// With the default options this gives \\?\hid#vid_20b1&pid_2027&mi_03#7&1b2c3d4e&0&0003# and then
// the GUID of the HID interface class, the form Windows uses. Units with the same ids and
// interface number differ only in the instance part, so each needs its own.
std::u16string TrevalonDevice::InterfacePath() const {
    std::string path = "\\\\?\\hid#vid_";
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04x&pid_%04x", options_.vendorId, options_.productId);
    path += ids;
    if (options_.interfaceNumber >= 0) {
        std::snprintf(ids, sizeof ids, "&mi_%02x", options_.interfaceNumber);
        path += ids;
    }
    return platform::Widen(path) + u"#" + options_.instance +
           u"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

platform::ReportLengths TrevalonDevice::Lengths() const {
    {
        // The block ends the lock before the lengths are read; options_ is const and needs none.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !holdLengths_; });
    }
    platform::ReportLengths lengths;
    lengths.input = options_.inputLength;
    lengths.output = options_.outputLength;
    return lengths;
}

// One opener at a time: a second gets a sharing violation until Close. A held open is counted
// before it waits, so HeldOpens tells a test that an opener has arrived. open_ is looked at only
// after the release, since another thread may have opened or closed the device meanwhile.
platform::Dword TrevalonDevice::Open() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (holdOpens_) {
        ++heldOpens_;
        changed_.wait(lock, [this] { return !holdOpens_; });
    }
    if (open_) return platform::kErrorSharingViolation;
    open_ = true;
    ++opens_;
    return platform::kErrorSuccess;
}

void TrevalonDevice::HoldOpens(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOpens_ = hold;
    changed_.notify_all();
}

std::uint64_t TrevalonDevice::HeldOpens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldOpens_;
}

std::uint64_t TrevalonDevice::Opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

// Clears only the open flag. The last command sequence, the stored answer and the report timeline
// carry over to the next open.
void TrevalonDevice::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    changed_.notify_all();
}

// A descriptor's length is one byte and covers a two-byte header and two bytes per character, so
// the limit comes to 2 + 126 * 2 = 254 bytes.
std::u16string TrevalonDevice::SerialNumber() const {
    return options_.serialNumber.substr(0, kMaxStringDescriptorCharacters);
}

std::uint32_t TrevalonDevice::Now() const { return platform::GetTickCount(); }

// An interrupt endpoint delivers on the bus's fixed frame clock: report n is due at the
// timeline's start + n intervals, whenever the one before was read. A reader that fell behind
// (no one read for a while) does not get a burst of reports: the missed ones are skipped, and the
// next is due at the first point of the timeline after now.
void TrevalonDevice::ScheduleNextReport(double now) {
    const double interval = options_.reportIntervalMs;
    std::uint64_t next = nextReportIndex_ + 1;
    // With an interval of 0 there is nothing to divide by: the index just advances by one and
    // every report is due at the timeline's start, that is, at once.
    if (interval > 0.0) {
        // With an interval of 1, a start of 100, report 3 just sent and now at 107.4, passed is
        // 7.4 and next is 4; next then becomes 8, due at 108, and reports 4 to 7 are skipped.
        const double passed = (now - timelineStart_) / interval;
        if (passed >= static_cast<double>(next)) next = static_cast<std::uint64_t>(passed) + 1;
    }
    nextReportIndex_ = next;
}

double TrevalonDevice::ReportDue(std::uint64_t index) const {
    return timelineStart_ + static_cast<double>(index) * options_.reportIntervalMs;
}

// A report with a wrong magic or checksum, or with the sequence of the last command, returns
// success and only counts as an attempt. A new command has its sequence noted first, then its
// handler runs without the lock, and only afterwards are the failure flag, the command list and
// the answer updated together under the lock.
platform::Dword TrevalonDevice::Write(const std::uint8_t* report, std::size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (writesHeld_) {
        ++heldWrites_;
        changed_.wait(lock, [this] { return !writesHeld_; });
    }
    ++writeAttempts_;
    if (writeError_ != 0) return writeError_;
    // Comes before the fields are read, because their offsets count on a report of full length.
    if (length != options_.outputLength) return platform::kErrorInvalidParameter;
    // The firmware ignores reports that are not commands: wrong magic or checksum.
    const std::uint16_t reserved = platform::ReadLe16(report + command::kReserved);
    const std::uint16_t gpioOut = platform::ReadLe16(report + command::kGpioOut);
    const std::uint16_t code = platform::ReadLe16(report + command::kCode);
    if (platform::ReadLe16(report + command::kMagic) != wire::kMagic ||
        platform::ReadLe16(report + command::kChecksum) != command::Checksum(reserved, gpioOut, code))
        return platform::kErrorSuccess;
    // The host repeats its report every turn; only a new sequence is a new command.
    const std::uint8_t sequence = report[command::kSequence];
    // haveCommand_ lets the first command in whatever its sequence; without it a first sequence of
    // 0 would match the initial lastCommandSequence_ and be dropped.
    if (haveCommand_ && sequence == lastCommandSequence_) return platform::kErrorSuccess;
    haveCommand_ = true;
    lastCommandSequence_ = sequence;

    ReceivedCommand command;
    command.code = code;
    command.sequence = sequence;
    command.gpioOut = gpioOut;
    command.report.assign(report, report + length);
    command.receivedAt = platform::GetPreciseTickCount();

    Reply reply(options_.inputLength);
    Handler handler;
    // Copied out of the map, so that a SetHandler for the same code during the unlocked call does
    // not destroy the function while it runs.
    if (auto found = handlers_.find(code); found != handlers_.end()) handler = found->second;
    const bool ignored = ignored_[code];
    const bool withoutData = withoutData_[code];
    // A command the firmware rejects is not carried out.
    const bool rejected = failNext_;
    // Handlers may use the device's own setters, so they run without the lock. Writes come from
    // one poll thread, so commands still run one at a time.
    lock.unlock();
    if (handler && !ignored && !rejected) handler(command, reply);
    lock.lock();

    if (failNext_) {
        failNext_ = false;
        reply.Fail();
    } else {
        commandError_ = false;
    }
    if (reply.failed()) commandError_ = true;
    // Recorded once carried out: whoever sees the command in the list also sees its effects.
    Remember(std::move(command));
    // The busy time counts from the end of the handler: one that finishes at 1000 after
    // ExtendBusy(30) leaves the device busy until 1032 with the default 2 ms. An ignored command
    // makes the device busy too; it merely leaves the former answer in place.
    busyUntil_ = Now() + options_.busyAfterCommandMs + reply.extraBusyMs();
    if (!ignored) {
        responseSequence_ = sequence;
        // Without a Respond call, as for a code that has no handler or a rejected command, the
        // answer carries the command's own code and no valid data. The host still sees its
        // sequence come back.
        responseCode_ = reply.dataValid() ? reply.code() : code;
        responseDataValid_ = reply.dataValid() && !withoutData && !reply.failed();
        responsePayload_ = reply.payload();
    }
    changed_.notify_all();
    return platform::kErrorSuccess;
}

// The caller holds mutex_. The stored payload goes in first and the status fields over it, so a
// handler that wrote into their place cannot disturb them. Corruption comes last, or the regular
// fields would overwrite it.
void TrevalonDevice::BuildReport(std::uint8_t* report) {
    const std::size_t length = options_.inputLength;
    std::memset(report, 0, length);
    // Back from a reboot: the firmware runs.
    if (reenumerating_.load() && static_cast<std::int32_t>(Now() - awayUntil_.load()) >= 0) {
        // Cleared so that the running bit is raised once per reboot; a SetInitialized(false) made
        // later then stays in force.
        reenumerating_.store(false);
        gpioIn_ = static_cast<std::uint16_t>(gpioIn_ | status::kGpioInFirmwareRunning);
    }
    // The signed difference stays right when the 32-bit tick count wraps: with busyUntil_ at 1 and
    // now at 0xFFFFFFFF it is 2, so the device is still busy.
    const bool working = static_cast<std::int32_t>(busyUntil_ - Now()) > 0;
    const bool busy = stayBusy_ || working;
    std::uint8_t flags = 0;
    if (busy) flags |= status::kBusy;
    if (!busy && responseDataValid_) flags |= status::kAnswerValid;
    if (commandError_) flags |= status::kFailed;

    // While busy the device still reports the answer before, which the host has already seen.
    const std::uint16_t responseCode = busy ? 0 : responseCode_;
    // Payload offsets are input report offsets, so the answer is copied without any shift.
    if (!busy && !responsePayload_.empty())
        std::memcpy(report, responsePayload_.data(), std::min(length, responsePayload_.size()));
    // Each report carries the reading of one channel, tagged with its number, and the channels
    // take turns, busy or not. A host needs kAdcChannels reports in a row to see them all.
    const unsigned channel = nextAdcChannel_;
    nextAdcChannel_ = (nextAdcChannel_ + 1) % status::kAdcChannels;
    const std::uint16_t adcWord = static_cast<std::uint16_t>(
        (channel << status::kAdcChannelShift) | (adc_[channel] & status::kAdcReading));

    report[0] = 0;  // no numbered reports
    platform::WriteLe16(report + status::kMagic, wire::kMagic);
    // While busy the device shows the sequence of the answer it last showed, which the host has
    // seen already: a new answer appears, with its sequence, only once the device is ready.
    if (!busy) shownSequence_ = responseSequence_;
    report[status::kSequence] = shownSequence_;
    report[status::kFlags] = flags;
    platform::WriteLe16(report + status::kAdc, adcWord);
    platform::WriteLe16(report + status::kGpioIn, gpioIn_);
    platform::WriteLe16(report + status::kAnswerCode, responseCode);
    platform::WriteLe16(report + status::kChecksum, status::Checksum(adcWord, responseCode, gpioIn_));

    if (corruptReports_ == 0) return;
    // Magic and checksum corruption use up their count on whichever report comes next. The length
    // kinds wait for a ready report that answers a matching command, so they can be set before
    // that command is sent. The lengths are not part of the checksum, so such a report still
    // passes that check.
    switch (corruption_) {
    case Corruption::Magic:
        platform::WriteLe16(report + status::kMagic, wire::kMagic ^ 0x0101);
        --corruptReports_;
        break;
    case Corruption::Checksum:
        report[status::kChecksum] ^= 0x01;
        --corruptReports_;
        break;
    case Corruption::SpiLength:
        if (!busy && (responseCode == wire::CmdSpiTransfer || responseCode == wire::CmdSpiBatch)) {
            platform::WriteLe16(report + answer::kSpiLength, kCorruptSpiLength);
            --corruptReports_;
        }
        break;
    case Corruption::FlashLength:
        if (!busy && responseCode == wire::CmdReadFlash) {
            platform::WriteLe16(report + answer::kFlashLength, kCorruptFlashLength);
            --corruptReports_;
        }
        break;
    case Corruption::None:
        break;
    }
}

// Delivers at most one report per call. Each pass looks for a due report first, then for an
// interrupt, then at the timeout, so a due report is delivered even with a timeout of 0. An
// interrupt that finds no read waiting stays set and ends the next read that has to wait.
platform::Dword TrevalonDevice::Read(std::uint8_t* report, std::size_t length, std::size_t* got,
                                     std::uint32_t timeoutMs) {
    *got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure asked for by FailReads comes before everything else and uses up no report: the
    // timeline and the report index stay as they are.
    if (failReads_ != 0) {
        --failReads_;
        return readError_;
    }
    if (readsStalled_) ++stalledReads_;
    // Reports are timed to fractions of a millisecond: a whole-millisecond tick would put each
    // one up to a millisecond late.
    const double start = platform::GetPreciseTickCount();
    for (;;) {
        const double now = platform::GetPreciseTickCount();
        // The timeline starts with the first read that gets here, not with Open, so report 0 is
        // due immediately.
        if (!timelineStarted_) {
            timelineStarted_ = true;
            timelineStart_ = now;
            nextReportIndex_ = 0;
        }
        const double due = ReportDue(nextReportIndex_);
        if (!readsStalled_ && now >= due) {
            std::vector<std::uint8_t> image(options_.inputLength);
            BuildReport(image.data());
            lastReportDue_ = due;
            ScheduleNextReport(now);
            ++reportsSent_;
            *got = std::min(length, image.size());
            std::memcpy(report, image.data(), *got);
            return platform::kErrorSuccess;
        }
        if (interruptRead_) {
            interruptRead_ = false;
            return platform::kErrorTimeout;
        }
        const double left = static_cast<double>(timeoutMs) - (now - start);
        if (left <= 0.0) return platform::kErrorTimeout;
        // A stalled read has no report to wake for and sleeps for all the time it has left;
        // StallReads wakes it on release. Other threads wait on changed_ as well, so a wake-up may
        // not concern this read, and the loop works out everything anew.
        const double wait = readsStalled_ ? left : std::min(left, due - now);
        changed_.wait_for(lock, platform::ToWallDurationPrecise(wait));
    }
}

void TrevalonDevice::InterruptRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    interruptRead_ = true;
    changed_.notify_all();
}

double TrevalonDevice::LastReportDue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastReportDue_;
}

void TrevalonDevice::Reenumerate(std::uint32_t leaveAfterMs, std::uint32_t awayMs) {
    const std::uint32_t from = Now() + leaveAfterMs;
    awayFrom_.store(from);
    awayUntil_.store(from + awayMs);
    // Raised after both times are stored: Present reads the flag first and without a lock, so by
    // then it finds the new times.
    reenumerating_.store(true);
}

// Called at 1000 with leaveAfterMs 50 and awayMs 200, Reenumerate makes this true before 1050,
// false from 1050 and true again from 1250. No thread has to switch it back: it follows from the
// clock, even before BuildReport clears the flag.
bool TrevalonDevice::Present() const {
    if (!reenumerating_.load()) return true;
    const std::uint32_t now = Now();
    return static_cast<std::int32_t>(now - awayFrom_.load()) < 0 ||
           static_cast<std::int32_t>(now - awayUntil_.load()) >= 0;
}

// The device must already be owned by a std::shared_ptr; otherwise shared_from_this throws
// std::bad_weak_ptr.
void TrevalonDevice::Plug() { platform::hid_bus::Plug(shared_from_this()); }

void TrevalonDevice::Unplug() { platform::hid_bus::Unplug(this); }

// A later handler replaces the one before for that code, the constructor's product name handler
// included. Commands already past their lookup in Write still run the old one.
void TrevalonDevice::SetHandler(std::uint16_t code, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[code] = std::move(handler);
}

void TrevalonDevice::SetGpioIn(std::uint16_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    gpioIn_ = word;
}

std::uint16_t TrevalonDevice::GpioIn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gpioIn_;
}

void TrevalonDevice::SetInitialized(bool initialized) {
    SetGpioInBits(status::kGpioInFirmwareRunning, initialized);
}

// Reads and writes the word under one lock, so threads that change different bits do not undo each
// other, as a GpioIn followed by a SetGpioIn could.
void TrevalonDevice::SetGpioInBits(std::uint16_t mask, bool set) {
    std::lock_guard<std::mutex> lock(mutex_);
    gpioIn_ = static_cast<std::uint16_t>(set ? (gpioIn_ | mask) : (gpioIn_ & ~mask));
}

void TrevalonDevice::SetAdc(unsigned channel, std::uint16_t reading) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A channel out of range is dropped. The reading is kept whole and cut to its bits only when
    // BuildReport packs it.
    if (channel < status::kAdcChannels) adc_[channel] = reading;
}

void TrevalonDevice::FailWritesWith(platform::Dword error) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeError_ = error;
}

// Replaces what is left of an earlier count instead of adding to it. Read looks at the count only
// on entry, so a read already waiting is not failed.
void TrevalonDevice::FailReads(platform::Dword error, unsigned reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    readError_ = error;
    failReads_ = reads;
}

std::uint64_t TrevalonDevice::WriteAttempts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeAttempts_;
}

// Also stops a read that is already waiting, though StalledReads counts only those that found the
// stall on entry. After the release an overdue report goes out at once, and the others missed
// meanwhile are skipped.
void TrevalonDevice::StallReads(bool stalled) {
    std::lock_guard<std::mutex> lock(mutex_);
    readsStalled_ = stalled;
    changed_.notify_all();
}

void TrevalonDevice::HoldWrites(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    writesHeld_ = held;
    changed_.notify_all();
}

std::uint64_t TrevalonDevice::HeldWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldWrites_;
}

// One kind at a time: a new call replaces both the kind and the count that was left.
void TrevalonDevice::Corrupt(Corruption corruption, unsigned reports) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruption_ = corruption;
    corruptReports_ = corruption == Corruption::None ? 0 : reports;
}

void TrevalonDevice::FailNextCommand() {
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = true;
    commandError_ = true;
}

void TrevalonDevice::IgnoreCommand(std::uint16_t code, bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_[code] = ignore;
}

// Commands are still carried out meanwhile and their answers stored. The latest answer shows once
// this is cleared and its own busy time is over.
void TrevalonDevice::StayBusy(bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    stayBusy_ = busy;
}

// Takes effect when a command arrives, so an answer already stored keeps its flag. The sequence,
// code and payload are reported all the same.
void TrevalonDevice::AnswerWithoutData(std::uint16_t code, bool withoutData) {
    std::lock_guard<std::mutex> lock(mutex_);
    withoutData_[code] = withoutData;
}

void TrevalonDevice::HoldReportLengths(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdLengths_ = hold;
    changed_.notify_all();
}

void TrevalonDevice::InjectResponse(
    std::uint8_t sequence, std::uint16_t code,
    const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>>& fields, bool dataValid) {
    Reply reply(options_.inputLength);
    for (const auto& field : fields) reply.PutBytes(field.first, field.second.data(), field.second.size());
    std::lock_guard<std::mutex> lock(mutex_);
    responseSequence_ = sequence;
    responseCode_ = code;
    responseDataValid_ = dataValid;
    responsePayload_ = reply.payload();
    // Ends the busy time of any command before, so the next report shows this answer unless
    // StayBusy is on.
    busyUntil_ = Now();
}

// This is the stored sequence, which can be ahead of what the host has seen: reports take it over
// only when the device is not busy.
std::uint8_t TrevalonDevice::ResponseSequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responseSequence_;
}

// The caller holds mutex_. Counting comes before the early return, so counts are right even when
// no command is kept. With keptCommands 2, a third command drops the first from the list but not
// from the counts.
void TrevalonDevice::Remember(ReceivedCommand command) {
    ++receivedCounts_[command.code];
    if (options_.keptCommands == 0) return;
    if (received_.size() >= options_.keptCommands) received_.pop_front();
    received_.push_back(std::move(command));
}

std::vector<ReceivedCommand> TrevalonDevice::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::size_t TrevalonDevice::CountCommands(std::uint16_t code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = receivedCounts_.find(code);
    return found != receivedCounts_.end() ? found->second : 0;
}

std::uint64_t TrevalonDevice::StalledReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalledReads_;
}

// Leaves the last sequence alone, so a host that goes on repeating its report does not fill the
// emptied list again.
void TrevalonDevice::ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    receivedCounts_.clear();
}

bool TrevalonDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

// Counts reports handed to a reader; reads that failed or timed out are not among them.
std::uint64_t TrevalonDevice::ReportsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reportsSent_;
}

}  // namespace sim
