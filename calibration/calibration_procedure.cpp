#include "calibration/calibration_procedure.h"

#include <cstdio>
#include <string>

#include "calibration/offset_measurement.h"
#include "device/offset_record.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/utf16.h"
#include "product/product.h"
#include "sound/unit_sound_device.h"
#include "tessel/simulated_device.h"

namespace calibration {
namespace {

constexpr const char* kFirmwareRunning = "running";
constexpr const char* kFirmwareNotRunning = "not running";
// The simulated audio driver's registered name carries this word; no real driver's does.
constexpr const char* kSimulatedDriverMark = "simulated";

ProcedureEnd Fail(Problem problem, std::string what) { return {problem, std::move(what), 0}; }

ProcedureEnd Interrupted(int signal, const std::string& when) {
    return {Problem::kInterrupted, "interrupted (signal " + std::to_string(signal) + ") " + when, signal};
}

// "no Trevalon-200 found (no control interface 20B1:2027)"
std::string NoDeviceText() {
    char text[96];
    std::snprintf(text, sizeof text, "no %s found (no control interface %04X:%04X)", product::kDeviceName,
                  static_cast<unsigned>(product::kUsbVendorId), static_cast<unsigned>(product::kUsbProductId));
    return text;
}

std::string PairText(const OffsetPair& pair) {
    return "left " + std::to_string(pair.left) + ", right " + std::to_string(pair.right);
}

// The unit is the library's simulated device when the library's switch for it is on (then a
// real unit beside it is never taken for sure either) or its sound device is the simulated one.
bool IsSimulated(std::int32_t input) {
    if (platform::GetEnvironmentVariable(tessel::kSimulateVariable)) return true;
    return input >= 0 && SoundDriverName(input).find(kSimulatedDriverMark) != std::string::npos;
}

ChannelResult ToChannelResult(const ChannelStatistics& stats) {
    ChannelResult channel;
    channel.mean = stats.mean;
    channel.offset = stats.offset;
    channel.standardDeviation = stats.standardDeviation;
    channel.minimum = stats.minimum;
    channel.maximum = stats.maximum;
    channel.fullScale = stats.reachedFullScale;
    return channel;
}

// What failed on one channel: "left std_dev 2893.10 > 500".
// "left |offset| 4999 + U 1.70 > 4999.5 ...": the channels whose offset lies within U of its limit.
std::string ConditionalChannels(const CalibrationResult& result) {
    std::string text;
    for (std::size_t i = 0; i < kOffsetChannels; ++i) {
        const ChannelResult& channel = result.measurement->channels[i];
        if (channel.decision != Decision::kConditional || !channel.uncertainty) continue;
        char numbers[128];
        std::snprintf(numbers, sizeof numbers, " offset %d within U %.2f of the limit %d", channel.offset,
                      channel.uncertainty->expanded, result.limits ? result.limits->maxOffset : 0);
        text += (text.empty() ? "" : "; ") + std::string(kChannelNames[i]) + numbers;
    }
    return text;
}

std::string FailedChecks(const char* side, const std::vector<LimitCheck>& checks) {
    std::string text;
    for (const LimitCheck& check : checks) {
        if (check.pass) continue;
        std::string what;
        if (check.name == "full_scale") what = "reached full scale";
        else if (check.name == "range") what = "input range not confirmed by the device";
        else {
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, " %.2f > %g", check.value, check.limit);
            what = check.name + numbers;
        }
        text += (text.empty() ? std::string(side) + " " : std::string(", ")) + what;
    }
    return text;
}

void AddDetail(CalibrationResult& result, const std::string& text) {
    if (text.empty()) return;
    result.detail = result.detail.empty() ? text : result.detail + "; " + text;
}

}  // namespace

// The unit's sound device is the one on its USB port, never another unit's. Where no driver
// says which port its device is on (ASIO drivers registered under SOFTWARE\ASIO) and the station
// holds this one unit only, there is nothing to mix up: the product's device, the dialog's rule.
void CalibrationProcedure::FindUnitsSoundDevice() {
    const UnitIdentity& unit = result_.unit;
    const std::string name = !unit.serialNumber.empty() ? unit.serialNumber
                             : !unit.unitId.empty()     ? unit.unitId
                                                        : unit.deviceIdentity;
    soundMissing_.clear();
    soundDevice_ = sound::FindUnitSoundDevice(name, daq_.UsbPort(), &soundMissing_);
    if (soundDevice_ >= 0) return;
    if (daq_.DeviceCount() == 1 && !sound::AnySoundDeviceTellsItsPort()) {
        soundDevice_ = FindSoundDevice(TSoundPort::kInput);
        if (soundDevice_ >= 0) soundMissing_.clear();
    }
}

ProcedureEnd CalibrationProcedure::Identify() {
    if (!settings_.serialNumber.empty()) daq_.ChooseUnit(settings_.serialNumber);
    daq_.Connect();
    if (!daq_.IsConnected())
        return Fail(Problem::kNoDevice, settings_.serialNumber.empty()
                                            ? NoDeviceText()
                                            : std::string("no ") + product::kDeviceName + " with serial number " +
                                                  settings_.serialNumber + " is attached");
    UnitIdentity& unit = result_.unit;
    unit.productName = daq_.ProductName();
    unit.deviceIdentity = platform::Utf16ToUtf8(daq_.InterfacePath());
    unit.serialNumber = daq_.SerialNumber();
    unit.unitId = settings_.unitId;
    unit.firmware = daq_.FirmwareRuns() ? kFirmwareRunning : kFirmwareNotRunning;
    FindUnitsSoundDevice();
    unit.simulated = IsSimulated(soundDevice_);
    return {};
}

// A unit is changed only under an identity its row can be found by, and a simulated one only
// when asked for: a stray simulation switch on a station must not record a calibration as real.
ProcedureEnd CalibrationProcedure::CheckStorable() {
    if (result_.unit.RecordedIdentity().empty())
        return Fail(Problem::kNoIdentity,
                    "the unit reports no USB serial number: give the unit's identity with --unit-id "
                    "(e.g. its scanned label); nothing stored");
    if (result_.unit.simulated && !settings_.allowSimulated)
        return Fail(Problem::kSimulated,
                    "the unit is the simulated Trevalon-200 (TESSEL_SIMULATE is set): it is stored only "
                    "with --allow-simulated; nothing stored");
    return {};
}

// The unit's last calibration, when it left the unit half-written (or failed during its store),
// is said first and kept in this row: the operator learns what the unit held before.
void CalibrationProcedure::NotePreviousState() {
    const std::string& identity = result_.unit.RecordedIdentity();
    if (identity.empty()) return;
    const std::optional<CalibrationResult> last = journal_.LastOfUnit(identity);
    if (!last) return;
    result_.previousState = HalfWrittenText(*last);
    if (!result_.previousState.empty() && settings_.tell) settings_.tell(result_.previousState);
}

ProcedureEnd CalibrationProcedure::ReadAsFound() {
    OffsetPair found;
    if (!ReadStoredOffsets(daq_, &found))
        return Fail(Problem::kNoDevice, "the Trevalon-200 did not answer the read of its stored offsets");
    result_.asFound = found;
    return {};
}

ProcedureEnd CalibrationProcedure::RecordUntilComplete(OffsetMeasurement& measurement) {
    const TWaveData* recording = measurement.Recording();
    std::uint32_t position = recording->GetPosition();
    std::uint32_t lastChange = platform::GetTickCount();
    while (!measurement.IsComplete()) {
        if (const int signal = platform::InterruptionHold::Pending()) {
            measurement.Abort();
            return Interrupted(signal, "during the recording: nothing stored");
        }
        platform::Sleep(kRecordingPollMs);
        if (settings_.progress) settings_.progress(measurement.RecordedSeconds());
        const std::uint32_t now = platform::GetTickCount();
        if (recording->GetPosition() != position) {
            position = recording->GetPosition();
            lastChange = now;
        } else if (now - lastChange >= kRecordingStallLimitMs) {
            measurement.Abort();
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", measurement.RecordedSeconds());
            return Fail(Problem::kRecordingFailed, "recording failed: the audio driver delivered nothing for " +
                                                       std::to_string(kRecordingStallLimitMs / 1000) +
                                                       " s after " + seconds + " s");
        }
    }
    if (settings_.progress) settings_.progress(measurement.RecordedSeconds());
    return {};
}

ProcedureEnd CalibrationProcedure::Measure(bool store) {
    if (ProcedureEnd end = Identify()) return end;
    result_.limits = settings_.limits;
    if (store) {
        if (ProcedureEnd end = CheckStorable()) return end;
    } else if (result_.unit.RecordedIdentity().empty()) {
        AddDetail(result_, "the unit reports no USB serial number and no --unit-id was given");
    }
    NotePreviousState();
    if (soundDevice_ < 0) return Fail(Problem::kNoDevice, soundMissing_);
    if (ProcedureEnd end = ReadAsFound()) return end;

    OffsetMeasurement measurement(daq_, soundDevice_);
    const StartResult started = measurement.Start();
    if (started != StartResult::kStarted) {
        return Fail(started == StartResult::kNoSoundDevice ? Problem::kNoDevice : Problem::kRecordingFailed,
                    std::string("recording failed: ") + Describe(started) +
                        (measurement.Problem().empty() ? "" : " (" + measurement.Problem() + ")"));
    }
    if (ProcedureEnd end = RecordUntilComplete(measurement)) return end;
    OffsetStatistics stats;
    measurement.Finish(&stats);
    MeasurementResult& measured = result_.measurement.emplace();
    measured.inputRange = kOffsetRangeCode;
    measured.rangeConfirmed = measurement.RangeConfirmed();
    measured.sampleRate = static_cast<std::int32_t>(kCaptureRate);
    measured.frames = stats.frames;
    std::string outside;
    for (std::size_t i = 0; i < kOffsetChannels; ++i) {
        ChannelResult& channel = measured.channels[i];
        channel = ToChannelResult(stats.channels[i]);
        const ChannelVerdict verdict = Judge(stats.channels[i], measured.rangeConfirmed, settings_.limits);
        channel.checks = verdict.checks;
        channel.verdict = verdict.pass ? Verdict::kPass : Verdict::kFail;
        if (!verdict.pass) outside += (outside.empty() ? "" : "; ") + FailedChecks(kChannelNames[i], verdict.checks);
    }

    if (settings_.traceability) AddTraceability(*measurement.Recording(), stats, *settings_.traceability, &result_);
    if (ProcedureEnd end = KeepRecording(*measurement.Recording())) return end;
    if (outside.empty() && CalibrationDecision(result_) == Decision::kConditional)
        return Fail(Problem::kOutsideLimits, "conditional under the guarded rule: nothing stored (" + ConditionalChannels(result_) + ")");

    // The control link must have lasted the recording: a device that went meanwhile has lost
    // its range and cannot take the offsets.
    OffsetPair still;
    if (!ReadStoredOffsets(daq_, &still))
        return Fail(Problem::kNoDevice, "the Trevalon-200 stopped answering during the measurement");
    if (!outside.empty()) return Fail(Problem::kOutsideLimits, "outside limits: nothing stored (" + outside + ")");
    if (!store) return {};
    return Store({measured.channels[0].offset, measured.channels[1].offset});
}

// The recording is kept before anything is stored: a stored offset always has its observations.
ProcedureEnd CalibrationProcedure::KeepRecording(const TWaveData& recording) {
    if (!settings_.keepRecording) return {};
    KeptRecording kept;
    std::string error;
    if (!settings_.keepRecording(recording, &kept, &error))
        return Fail(Problem::kNotKept, "the recording could not be kept: " + error + "; nothing stored");
    if (!result_.traceability) result_.traceability.emplace();
    result_.traceability->keptRecording = kept;
    return {};
}

ProcedureEnd CalibrationProcedure::Save(const OffsetPair& offsets) {
    if (ProcedureEnd end = Identify()) return end;
    if (ProcedureEnd end = CheckStorable()) return end;
    NotePreviousState();
    if (ProcedureEnd end = ReadAsFound()) return end;
    return Store(offsets);
}

// Intent before effect: the row says what is to be stored before the first word goes, and which
// words reached the unit after each one, so a program ended at any moment leaves a row whose
// words match the unit.
ProcedureEnd CalibrationProcedure::Store(const OffsetPair& offsets) {
    const OffsetPair intended = StoredFormOf(offsets);
    result_.intended = intended;
    AddDetail(result_, StoreNote(offsets));
    if (const int signal = platform::InterruptionHold::Pending())
        return Interrupted(signal, "before the store: nothing written");
    result_.outcome = Outcome::kInProgress;
    result_.written = {false, false};
    if (!journal_.Keep(result_))
        return Fail(Problem::kNotKept, "the record could not be written before the store: nothing stored");
    if (settings_.storeBegins) settings_.storeBegins();

    bool leftWritten = false;
    const bool saved = daq_.SaveOffsets(intended.left, intended.right, [&] {
        std::int32_t word = 0;
        // What the unit holds is what the row says: the word counts once the memory holds it.
        leftWritten = daq_.ReadSpiWord(brindle::offset_record::kLeftAddress, &word) && word == intended.left;
        result_.written[0] = leftWritten;
        if (leftWritten) journal_.Keep(result_);
        if (settings_.betweenWords) settings_.betweenWords();
    });
    OffsetPair asLeft;
    const bool readBack = ReadStoredOffsets(daq_, &asLeft);
    if (readBack) {
        result_.asLeft = asLeft;
        result_.written[0] = asLeft.left == intended.left;
        result_.written[1] = asLeft.right == intended.right;
    } else {
        result_.written[1] = saved && leftWritten;
    }
    if (!daq_.IsConnected()) return Fail(Problem::kNoDevice, "store failed: the Trevalon-200 is not connected");
    if (!readBack) return Fail(Problem::kNotReadBack, "store failed: the stored offsets could not be read back");
    if (!saved || !(asLeft == intended))
        return Fail(Problem::kNotReadBack,
                    "store failed: the device reads back " + PairText(asLeft) + " for " + PairText(intended));
    return {};
}

void SetOutcome(const ProcedureEnd& end, bool stored, CalibrationResult* result) {
    if (!end) {
        result->outcome = stored ? Outcome::kStored : Outcome::kMeasured;
        return;
    }
    result->outcome = end.problem == Problem::kInterrupted ? Outcome::kInterrupted : Outcome::kFailed;
    result->detail = result->detail.empty() ? end.what : end.what + "; " + result->detail;
}

std::string HalfWrittenText(const CalibrationResult& result) {
    if (!result.HalfWritten()) return {};
    std::string words;
    for (std::size_t i = 0; i < kOffsetChannels; ++i)
        words += std::string(i == 0 ? "" : ", ") + kChannelNames[i] + (result.written[i] ? " new" : " old");
    return "unit " + result.unit.RecordedIdentity() + " was left half-written on " + result.startTime.substr(0, 10) +
           " at " + result.station + ": " + words;
}

}  // namespace calibration
