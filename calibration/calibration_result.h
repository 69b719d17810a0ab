// One calibration of one unit, as one value: who and what was calibrated, where, when and against
// which limits, each channel's measurement and verdict, the offsets as found, as intended and as
// left, which words of a store reached the device, and how it ended. The procedure
// (calibration/calibration_procedure.h) fills it in; the record and every output (text, JSON,
// CSV) render this one value, so a field is added once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/decision_rule.h"
#include "calibration/offset_limits.h"
#include "calibration/offset_statistics.h"
#include "calibration/stored_offsets.h"
#include "calibration/traceability.h"

namespace calibration {

// Per-channel values, indexed by channel: 0 left, 1 right.
template <typename T>
using PerChannel = std::array<T, kOffsetChannels>;
constexpr const char* kChannelNames[kOffsetChannels] = {"left", "right"};

// How a calibration ended. kInProgress is written before a store's first word; a row still in
// progress when read belongs to a program that ended before completing it (kInterrupted as shown).
enum class Outcome { kMeasured, kStored, kFailed, kInterrupted, kInProgress };
const char* OutcomeName(Outcome outcome);
// The outcome a name stands for; nothing for a name that is none.
std::optional<Outcome> OutcomeFromName(const std::string& name);

enum class Verdict { kNotJudged, kPass, kFail };
// "PASS", "FAIL", or "" (not judged).
const char* VerdictName(Verdict verdict);
std::optional<Verdict> VerdictFromName(const std::string& name);

// What the unit is. The serial number is the one the unit reports over USB; the unit id is what
// the operator gives (a scanned label), kept beside it whenever given.
struct UnitIdentity {
    std::string productName;
    std::string serialNumber;    // "" when the unit reports none
    std::string unitId;          // "" when none was given
    std::string deviceIdentity;  // the control interface's path: the USB port, not the unit
    std::string firmware;        // "running", "not running", "" (no device)
    bool simulated = false;      // the library's simulated device, never a real unit
    // The identity a row of this unit is kept under: the unit id when given, else the serial.
    const std::string& RecordedIdentity() const { return unitId.empty() ? serialNumber : unitId; }
};

struct ChannelResult {
    double mean = 0.0;          // the window's mean, unrounded
    std::int32_t offset = 0;    // the mean truncated toward zero: what the device stores
    double standardDeviation = 0.0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool fullScale = false;
    std::vector<LimitCheck> checks;  // each value against its limit
    Verdict verdict = Verdict::kNotJudged;
    // Traceability: the offset's uncertainty budget and its decision under the procedure's rule
    // (calibration/offset_uncertainty.h, calibration/decision_rule.h). Absent where not evaluated.
    std::optional<OffsetUncertainty> uncertainty;
    std::optional<Decision> decision;
};

struct MeasurementResult {
    std::int32_t inputRange = 0;  // the range code selected
    bool rangeConfirmed = false;  // the device read that range back
    std::int32_t sampleRate = 0;
    std::int64_t frames = 0;      // frames evaluated
    PerChannel<ChannelResult> channels;
    // Both channels passed.
    bool Passed() const;
};

struct CalibrationResult {
    std::string calibrationId;  // a UUID made when the calibration starts: every copy's key
    std::int64_t rowId = 0;     // the local record's row number, once written (0 before)
    std::string command;        // "measure", "save"
    UnitIdentity unit;
    std::string station;
    std::string operatorName;
    std::string softwareVersion;
    std::string startTime;  // UTC, ISO 8601 with milliseconds
    std::string endTime;    // "" until the calibration ends
    std::optional<OffsetLimits> limits;  // what the measurement was judged against
    std::optional<MeasurementResult> measurement;
    std::optional<OffsetPair> asFound;   // stored before anything changed
    std::optional<OffsetPair> intended;  // what a store writes (the stored form)
    std::optional<OffsetPair> asLeft;    // read back after a store
    // Which of a store's words reached the device: set after each word is written and taken.
    PerChannel<bool> written = {false, false};
    Outcome outcome = Outcome::kFailed;
    std::string detail;
    // What an earlier calibration of this unit left behind (a half-written store), said first.
    std::string previousState;
    // The procedure, rule, reference, conditions and kept recording (calibration/traceability.h).
    std::optional<Traceability> traceability;

    // The outcome as shown: a row still in progress was interrupted.
    Outcome ShownOutcome() const { return outcome == Outcome::kInProgress ? Outcome::kInterrupted : outcome; }
    // A store began (its intent is recorded) but not every word reached the device.
    bool HalfWritten() const;
};

// A new calibration id: a random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewCalibrationId();
// True for a calibration id of that form (any version), lower case.
bool IsCalibrationId(const std::string& text);

}  // namespace calibration
