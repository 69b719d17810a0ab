// What makes a calibration traceable besides its numbers: the procedure and its version, the
// decision rule and coverage factor applied, the reference (the termination plug or fixture) the
// inputs were terminated with and when it is due for its own calibration, the conditions, the
// kept recording and the small summary of it the certificate's plots are drawn from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/decision_rule.h"
#include "calibration/offset_uncertainty.h"
#include "calibration/recording_summary.h"

namespace calibration {

// A reference as the procedure lists it.
struct Reference {
    std::string id;
    std::string description;
    std::string dueDate;  // YYYY-MM-DD: usable up to and including that day
    std::optional<double> termination;  // its standard uncertainty, counts, overriding the procedure's
};

struct Conditions {
    std::optional<double> temperature;  // degrees Celsius
    std::optional<double> humidity;     // % relative humidity
};

// The recording kept beside the record (a lossless audio file named by the calibration id).
struct KeptRecording {
    std::string file;    // its name in the folder it was kept in
    std::string sha256;  // of the file's bytes, lower-case hex
};

struct Traceability {
    std::string procedure;         // the procedure's name ("" when none was given)
    std::string procedureVersion;
    DecisionRule rule = DecisionRule::kSimple;
    double coverageFactor = kDefaultCoverageFactor;
    std::optional<Reference> reference;
    Conditions conditions;
    std::optional<KeptRecording> keptRecording;
    std::optional<RecordingSummary> summary;
};

// Whether a reference may be used on a day.
enum class ReferenceState { kUsable, kUnknown, kOverdue };
struct ReferenceCheck {
    ReferenceState state = ReferenceState::kUnknown;
    const Reference* reference = nullptr;  // the listed one, when known
};
// today is YYYY-MM-DD (UTC); a reference is overdue from the day after its due date.
ReferenceCheck CheckReference(const std::vector<Reference>& references, const std::string& id,
                              const std::string& today);
// True for a date written YYYY-MM-DD with a month 01-12 and a day 01-31.
bool IsIsoDate(const std::string& text);

}  // namespace calibration
