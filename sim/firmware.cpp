/*
 * Answers the host's command reports for the simulated device. Install registers handlers by
 * command code; they read parameters from the report, work on state guarded by mutex_ and fill in
 * the reply where the host expects one. SPI commands become an SpiFrame, which RouteSpi passes to
 * the DSP module or to another target on the bus. Calls that leave this class for an SPI target,
 * the flash listener or a re-enumeration are made with the lock released, so that they can come
 * back in. The remaining methods preset or inspect the same state from outside.
 */
#include "sim/firmware.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "sim/wire.h"

namespace sim {

namespace {

using namespace wire;  // the command codes
namespace spi = wire::spi;
namespace answer = wire::answer;

// The calibration memory's commands: a transfer that begins with one of them is the memory's.
bool IsMemoryCommand(const std::vector<std::uint8_t>& tx) {
    // A transfer that clocks nothing out has no command byte, so on a shared target it goes to the
    // DSP module.
    if (tx.empty()) return false;
    switch (tx[0]) {
    case SpiMemory::kRead:
    case SpiMemory::kWrite:
    case SpiMemory::kWriteEnable:
    case SpiMemory::kReadStatus:
        return true;
    default:
        return false;
    }
}

std::uint16_t Le16(const ReceivedCommand& c, std::size_t offset) {
    // A field that does not fit whole in the report reads as 0: at offset 6 a report of 7 bytes
    // has just half of it. Short reports therefore act like zero parameters.
    return offset + 2 <= c.report.size() ? platform::ReadLe16(c.report.data() + offset) : 0;
}

std::uint32_t Le32(const ReceivedCommand& c, std::size_t offset) {
    return offset + 4 <= c.report.size() ? platform::ReadLe32(c.report.data() + offset) : 0;
}

// Bytes [offset, offset + count) of the command report, cut to the report.
std::vector<std::uint8_t> Slice(const ReceivedCommand& c, std::size_t offset, std::size_t count) {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= c.report.size()) return {};
    count = std::min(count, c.report.size() - offset);
    return {c.report.begin() + static_cast<std::ptrdiff_t>(offset),
            c.report.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

SpiFrame FrameHeader(const ReceivedCommand& c) {
    // tx is left empty: the single transfer and the batch take their bytes from different places
    // in the report.
    SpiFrame frame;
    frame.controlWord = Le16(c, spi::kControl);
    frame.paramA = Le16(c, spi::kParamA);
    frame.paramB = Le16(c, spi::kParamB);
    frame.target = Le16(c, spi::kTarget);
    frame.gpioMask = Le16(c, spi::kGpioMask);
    frame.rxLength = Le16(c, spi::kRxLength);
    return frame;
}

void RespondSpi(Reply& reply, std::uint16_t code, const std::vector<std::uint8_t>& answer) {
    // The length sent is the capped one, so it matches the bytes that follow. The parameter named
    // answer does not hide the namespace here, because a name before :: is not looked up among
    // variables.
    const std::size_t length = std::min<std::size_t>(answer.size(), answer::kSpiMaxLength);
    reply.Respond(code);
    reply.Put16(answer::kSpiLength, static_cast<std::uint16_t>(length));
    reply.PutBytes(answer::kSpiData, answer.data(), length);
}

}  // namespace

Firmware::Firmware(std::shared_ptr<TrevalonDevice> device, FirmwareOptions options)
    : device_(std::move(device)), options_(options) {
    // The memory is on the bus from the start. The handlers that Install registers hold a bare
    // this, so the object must stay in place for as long as the device can call them.
    targets_[kCalibrationTarget] = memory_;
    Install();
}

void Firmware::Install() {
    TrevalonDevice& d = *device_;
    d.SetHandler(CmdSetPins, [this](const ReceivedCommand& c, Reply&) {
        std::lock_guard<std::mutex> lock(mutex_);
        pinWord_ = Le16(c, wire::pins::kWord);
    });
    d.SetHandler(CmdGetPins, [this](const ReceivedCommand&, Reply& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply.Respond(CmdGetPins);
        // The fault flips its bit in the answer alone; the stored word stays right, and PinWord
        // still returns it.
        const std::uint16_t word = pinFault_ ? pinWord_ ^ kPinReadBackFaultBit : pinWord_;
        reply.Put16(answer::kPinRecord + answer::kPinWordInRecord, word);
    });
    d.SetHandler(CmdWriteCalibration, [this](const ReceivedCommand& c, Reply&) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto record = Slice(c, wire::calibration::kRecord, wire::calibration::kRecordSize);
        // A report that ends early replaces the first bytes of the record and leaves the rest as
        // they were.
        std::copy(record.begin(), record.end(), calibration_.begin());
    });
    d.SetHandler(CmdReadCalibration, [this](const ReceivedCommand&, Reply& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply.Respond(CmdReadCalibration);
        reply.PutBytes(answer::kCalibrationRecord, calibration_.data(), calibration_.size());
    });
    d.SetHandler(CmdWriteVeyra, [this](const ReceivedCommand& c, Reply&) {
        std::lock_guard<std::mutex> lock(mutex_);
        veyra_.value = Le32(c, wire::veyra::kValue);
        veyra_.word = Le16(c, wire::veyra::kWord);
        veyra_.byte = Le16(c, wire::veyra::kByte);
    });
    d.SetHandler(CmdEnableAdc, [this](const ReceivedCommand&, Reply&) {
        std::lock_guard<std::mutex> lock(mutex_);
        adcEnabled_ = true;
    });
    d.SetHandler(CmdDisableAdc, [this](const ReceivedCommand&, Reply&) {
        std::lock_guard<std::mutex> lock(mutex_);
        adcEnabled_ = false;
    });
    d.SetHandler(CmdBoot0, [this](const ReceivedCommand&, Reply&) { Boot(); });
    d.SetHandler(CmdBoot1, [this](const ReceivedCommand&, Reply&) { Boot(); });
    d.SetHandler(CmdSuspend, [this](const ReceivedCommand&, Reply&) { device_->SetInitialized(false); });
    d.SetHandler(CmdWriteFlash, [this](const ReceivedCommand& c, Reply& reply) {
        const std::uint32_t address = Le32(c, wire::flash::kAddress);
        const std::uint16_t length = Le16(c, wire::flash::kLength);
        std::function<bool()> written;
        std::vector<std::uint8_t> before;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked before anything is changed, so a bad range fails with the flash untouched
            // and the listener not called.
            if (!FlashRangeValid(address, length)) {
                reply.Fail();
                return;
            }
            const auto data = Slice(c, wire::flash::kData, length);
            // Saves the full length, although a short report may bring fewer bytes; restoring it
            // is right in both cases.
            before.assign(flash_.begin() + address, flash_.begin() + address + length);
            std::copy(data.begin(), data.end(), flash_.begin() + address);
            reply.ExtendBusy(options_.flashWriteBusyMs);
            written = flashWritten_;
        }
        // Called without the lock, so the listener may read the new contents through Flash. If it
        // returns false the old bytes go back and the host sees a failed command; without a
        // listener the write stands.
        if (written && !written()) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::copy(before.begin(), before.end(), flash_.begin() + address);
            reply.Fail();
        }
    });
    d.SetHandler(CmdReadFlash, [this](const ReceivedCommand& c, Reply& reply) {
        const std::uint32_t address = Le32(c, wire::flash::kAddress);
        const std::uint16_t length = Le16(c, wire::flash::kLength);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!FlashRangeValid(address, length)) {
            reply.Fail();
            return;
        }
        reply.Respond(CmdReadFlash);
        reply.Put16(answer::kFlashLength, length);
        reply.PutBytes(answer::kFlashData, flash_.data() + address, length);
    });
    d.SetHandler(CmdTeds, [this](const ReceivedCommand& c, Reply& reply) {
        // The answer is never longer than the TEDS memory, whatever the host asks for. A transfer
        // that is neither a read nor a write is answered with zeros of that length.
        const std::uint16_t rxLength = std::min<std::uint16_t>(Le16(c, wire::teds::kRxLength), kTedsSize);
        const auto tx = Slice(c, wire::teds::kTxData, Le16(c, wire::teds::kTxLength));
        std::vector<std::uint8_t> answer(rxLength, 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tx.size() >= 2 && tx[0] == kTedsRead) {
                // Addresses wrap at the end of the memory: two bytes read from its last address
                // are the last byte and byte 0.
                for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = teds_[(tx[1] + i) % kTedsSize];
            } else if (tx.size() >= 2 && tx[0] == kTedsWrite) {
                // The first two bytes are the command and the address, so data byte i belongs at
                // address + i - 2. Writes wrap as reads do.
                for (std::size_t i = 2; i < tx.size(); ++i) teds_[(tx[1] + i - 2) % kTedsSize] = tx[i];
            }
        }
        reply.Respond(CmdTeds);
        reply.Put16(answer::kTedsLength, rxLength);
        reply.PutBytes(answer::kTedsData, answer.data(), answer.size());
    });
    d.SetHandler(CmdSpiTransfer, [this](const ReceivedCommand& c, Reply& reply) {
        SpiFrame frame = FrameHeader(c);
        frame.tx = Slice(c, spi::kTxData, Le16(c, spi::kTxLength));
        RespondSpi(reply, CmdSpiTransfer, RouteSpi(frame));
    });
    d.SetHandler(CmdSpiBatch, [this](const ReceivedCommand& c, Reply& reply) {
        // The command list runs up to its end byte; the bytes go out as one transfer.
        SpiFrame frame = FrameHeader(c);
        const auto list = Slice(c, spi::kBatchList, spi::kBatchData - spi::kBatchList);
        // If the end byte is missing, the search stops at the end of the list area and all of it
        // is sent.
        frame.tx.assign(list.begin(), std::find(list.begin(), list.end(), spi::kBatchListEnd));
        RespondSpi(reply, CmdSpiBatch, RouteSpi(frame));
    });
}

// A module alone on its target hears every transfer there. One that shares its target with the
// memory hears everything the memory does not take: its frames, "RD", the zeros that drain it and
// the reads that clock out nothing.
bool Firmware::DspOwnsTarget(const SpiFrame& frame) const {
    // A target with no entry in targets_ is the module's alone, so even a transfer that looks like
    // a memory command goes to it.
    return targets_.find(dspTarget_) == targets_.end() || !IsMemoryCommand(frame.tx);
}

// One page of at most 256 bytes inside the flash array; anything else is a command error.
bool Firmware::FlashRangeValid(std::uint32_t address, std::uint16_t length) const {
    // The address is tested first so that the subtraction can't wrap. A page of 256 bytes may
    // start 256 bytes before the end but not 255, and a length of 0 is valid even at the very end.
    return length <= wire::flash::kPage && address <= flash_.size() && length <= flash_.size() - address;
}

std::vector<std::uint8_t> Firmware::RouteSpi(const SpiFrame& frame) {
    // The shared pointer keeps the target alive through the transfer, even if another one is
    // attached in its place meanwhile.
    std::shared_ptr<SpiTarget> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The module is asked first, because on a shared target the lookup below would find the
        // memory for its frames too.
        if (dsp_ && frame.target == dspTarget_ && DspOwnsTarget(frame)) {
            target = dsp_;
        } else if (auto found = targets_.find(frame.target); found != targets_.end()) {
            target = found->second;
        }
    }
    // Nothing on that target: the data line stays high.
    if (!target) return std::vector<std::uint8_t>(frame.rxLength, 0xFF);
    std::vector<std::uint8_t> answer = target->Transfer(frame);
    // The host gets exactly the length it asked for: a longer answer is cut, a shorter one is
    // filled up as if the line had gone back to high.
    answer.resize(frame.rxLength, 0xFF);
    return answer;
}

// Both boot commands end up here. The count goes up before the device leaves the bus, and the lock
// is gone by the time Reenumerate runs.
void Firmware::Boot() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++boots_;
    }
    device_->Reenumerate(options_.bootLeaveAfterMs, options_.bootAwayMs);
}

void Firmware::AttachSpiTarget(std::uint16_t target, std::shared_ptr<SpiTarget> spiTarget) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces whatever was on that target, the calibration memory included.
    targets_[target] = std::move(spiTarget);
}

void Firmware::AttachDspModule(std::uint16_t target, std::shared_ptr<SpiTarget> module) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept apart from targets_, so the module can share a target with the memory. There is one
    // module at a time; attaching another lets go of the first.
    dspTarget_ = target;
    dsp_ = std::move(module);
}

std::uint16_t Firmware::PinWord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pinWord_;
}

void Firmware::SetPinWord(std::uint16_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    pinWord_ = word;
}

void Firmware::SetPinReadBackFault(bool fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    pinFault_ = fault;
}

std::array<std::uint8_t, 40> Firmware::CalibrationRecord() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calibration_;
}

Firmware::VeyraWrite Firmware::LastVeyraWrite() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return veyra_;
}

void Firmware::PushVeyraReport(std::uint32_t first, std::uint32_t second) {
    std::vector<std::uint8_t> a(4), b(4);
    platform::WriteLe32(a.data(), first);
    platform::WriteLe32(b.data(), second);
    // The report takes the sequence number after the device's latest; the cast brings 255 back
    // round to 0.
    device_->InjectResponse(static_cast<std::uint8_t>(device_->ResponseSequence() + 1), CmdVeyraReport,
                            {{answer::kVeyraFirst, a}, {answer::kVeyraSecond, b}});
}

std::vector<std::uint8_t> Firmware::Flash(std::uint32_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads are cut at the end of the flash, so the result may be shorter than count, and is empty
    // from the end on.
    if (address >= flash_.size()) return {};
    count = std::min(count, flash_.size() - address);
    return {flash_.begin() + address, flash_.begin() + address + count};
}

void Firmware::LoadFlash(const std::vector<std::uint8_t>& contents) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shorter contents leave the rest of the flash as it was; longer ones are cut to its size.
    std::copy_n(contents.begin(), std::min(contents.size(), flash_.size()), flash_.begin());
}

void Firmware::OnFlashWritten(std::function<bool()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One listener at a time; an empty function removes it. The write handler copies it under the
    // lock, so a write already under way may still call the old one.
    flashWritten_ = std::move(listener);
}

std::vector<std::uint8_t> Firmware::Teds(std::uint8_t address, std::size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> bytes(count);
    // Wraps like the TEDS command, so a count above the memory's size repeats it from the starting
    // address.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = teds_[(address + i) % kTedsSize];
    return bytes;
}

bool Firmware::AdcEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adcEnabled_;
}

std::uint32_t Firmware::Boots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boots_;
}

}  // namespace sim
