// The calibration procedure a station follows, from a procedure file (--procedure FILE; the limits
// file grown into one, so a limits file is a procedure file that names limits only). A JSON object,
// or TOML's "key = value" lines (# comments, "quoted" strings, bare YYYY-MM-DD dates) with one
// [[reference]] table per reference. Keys:
//   procedure, version        its name and version, as the certificate names them
//   max_offset, max_std_dev   the limits (cli/limits_file.h)
//   rule                      "simple" (the default) or "guarded" (calibration/decision_rule.h)
//   coverage_factor           k, above 0 up to 10 (default 2)
//   termination_uncertainty   the termination's standard uncertainty, counts (0 or more)
//   temperature, humidity     the conditions recorded when no option gives them (deg C, % RH)
//   keep_recording            the folder the recordings are kept in
//   reference / references    the references, each with id, due (YYYY-MM-DD), description and
//                             its own termination_uncertainty (both optional)
// An empty file, one without keys, an unknown key and a key given twice are refused, naming the
// file and the key: a truncated or mistyped procedure never loosens a test.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/decision_rule.h"
#include "calibration/offset_limits.h"
#include "calibration/offset_uncertainty.h"
#include "calibration/traceability.h"

namespace cal {

constexpr std::size_t kProcedureFileMaxBytes = 256 * 1024;

struct Procedure {
    std::string name;
    std::string version;
    calibration::OffsetLimits limits;
    calibration::DecisionRule rule = calibration::DecisionRule::kSimple;
    double coverageFactor = calibration::kDefaultCoverageFactor;
    std::optional<double> termination;
    calibration::Conditions conditions;
    std::string keepRecording;
    std::vector<calibration::Reference> references;

    // The uncertainty's parameters with a reference: its own termination over the procedure's.
    calibration::UncertaintyParameters Uncertainty(const calibration::Reference* reference) const;
};

// Reads a procedure from text over *procedure; false with the reason (the line, the key).
bool ParseProcedure(const std::string& text, Procedure* procedure, std::string* error);
// Reads a procedure file; false with the reason, naming the file.
bool ReadProcedureFile(const std::string& path, Procedure* procedure, std::string* error);

// Whether a calibration with the reference may be stored today (YYYY-MM-DD): false with the
// refusal for a reference the procedure does not list or one past its due date.
bool ReferenceAllowsStore(const Procedure& procedure, const std::string& id, const std::string& today,
                          std::string* refusal);

}  // namespace cal
