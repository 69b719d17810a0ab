// The calibration of one unit, step by step: identify the unit, read what it holds, record four
// seconds and judge each channel against the limits, then (when asked and both pass) store the
// offsets word by word and read them back. The procedure fills in one CalibrationResult and keeps
// it in its journal (the record) before anything changes the unit and after each word, so the
// journal always says what the unit holds. What the procedure says when it ends is its own
// outcome (ProcedureEnd); a program maps it to its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "calibration/calibration_result.h"
#include "calibration/offset_limits.h"
#include "calibration/stored_offsets.h"
#include "calibration/traceable_evaluation.h"
#include "device/daq_device.h"

namespace calibration {

// Where the procedure keeps the result as it goes.
class Journal {
public:
    virtual ~Journal() = default;
    // Makes this state of the result durable before it returns; false when it could not (the
    // procedure then changes nothing more on the unit than it already has).
    virtual bool Keep(CalibrationResult& result) = 0;
    // The unit's newest earlier calibration, if the journal has one.
    virtual std::optional<CalibrationResult> LastOfUnit(const std::string& unit) = 0;
};

// What ended the procedure, in the domain's words.
enum class Problem {
    kNone,
    kNoDevice,         // no unit, no sound device of it, or it stopped answering
    kNoIdentity,       // the unit reports no serial number and none was given
    kSimulated,        // a simulated unit, and storing one was not allowed
    kRecordingFailed,  // the audio driver refused or delivered nothing
    kOutsideLimits,    // a channel failed a limit: nothing stored
    kNotReadBack,      // the unit does not hold what was stored
    kNotKept,          // the journal could not keep the intent: nothing stored
    kInterrupted,      // a request to end the program, taken where nothing was half done
};

struct ProcedureEnd {
    Problem problem = Problem::kNone;
    std::string what;  // one line that names what failed ("" when nothing did)
    int signal = 0;    // for kInterrupted, and a request that came during a store
    explicit operator bool() const { return problem != Problem::kNone; }
};

struct ProcedureSettings {
    OffsetLimits limits;
    // The unit to calibrate, by its USB serial number; "" for the first one attached.
    std::string serialNumber;
    std::string unitId;           // the operator's name for the unit (a scanned label), or ""
    bool allowSimulated = false;  // a simulated unit may be stored
    // What the operator must hear before the calibration goes on (a unit left half-written).
    std::function<void(const std::string& line)> tell;
    // While recording: the seconds recorded so far, every poll.
    std::function<void(double seconds)> progress;
    // Runs once a store is about to send its first word (the program holds every request to end
    // from then until the row is complete).
    std::function<void()> storeBegins;
    // Runs after the first word of a store is written and kept, before the second (tests only).
    std::function<void()> betweenWords;
    // The traceable evaluation (each offset's uncertainty, the decision rule, the reference and
    // conditions), when given; under the guarded rule a conditional channel stores nothing.
    std::optional<TraceabilitySettings> traceability;
    // Keeps the recording the offsets came from, when given; false with the reason ends the
    // calibration before anything is stored.
    std::function<bool(const TWaveData& recording, KeptRecording* kept, std::string* error)> keepRecording;
};

// How often the recording is looked at, and how long it may stand still before it counts as
// failed (the driver delivers a block every few milliseconds while it streams).
constexpr std::uint32_t kRecordingPollMs = 100;
constexpr std::uint32_t kRecordingStallLimitMs = 2000;
// How long a store takes at most once its first word is sent: two paced writes, the pause
// between them and the read-back (the figure the program tells an operator who insists).
constexpr std::uint32_t kStoreDurationBoundMs = 4000;

class CalibrationProcedure {
public:
    CalibrationProcedure(brindle::CDaqDevice& daq, Journal& journal, ProcedureSettings settings,
                         CalibrationResult& result)
        : daq_(daq), journal_(journal), settings_(std::move(settings)), result_(result) {}

    // Connects and fills in the unit's identity and finds its sound device; kNoDevice when there
    // is no unit (or not the one asked for).
    ProcedureEnd Identify();
    // After Identify: the device-table index of the unit's sound device, paired with it by the USB
    // port they share, or -1 with SoundDeviceMissing() saying "no sound device of unit S".
    std::int32_t SoundDevice() const { return soundDevice_; }
    const std::string& SoundDeviceMissing() const { return soundMissing_; }
    // measure [--save]: measures and judges; with store, stores the offsets when both pass.
    ProcedureEnd Measure(bool store);
    // save LEFT RIGHT: stores the given offsets and reads them back.
    ProcedureEnd Save(const OffsetPair& offsets);

private:
    void FindUnitsSoundDevice();
    ProcedureEnd CheckStorable();
    ProcedureEnd ReadAsFound();
    ProcedureEnd RecordUntilComplete(class OffsetMeasurement& measurement);
    ProcedureEnd Store(const OffsetPair& offsets);
    ProcedureEnd KeepRecording(const TWaveData& recording);
    void NotePreviousState();

    brindle::CDaqDevice& daq_;
    Journal& journal_;
    ProcedureSettings settings_;
    CalibrationResult& result_;
    std::int32_t soundDevice_ = -1;
    std::string soundMissing_;
};

// Sets the outcome the procedure's end gives the result: measured or stored when nothing failed
// (as the command asked), interrupted for a request to end, failed otherwise; the line that
// names the failure goes before the detail.
void SetOutcome(const ProcedureEnd& end, bool stored, CalibrationResult* result);

// "unit S was left half-written on DATE at STATION: left new, right old", for a result whose
// store did not reach every word; "" otherwise.
std::string HalfWrittenText(const CalibrationResult& result);

}  // namespace calibration
