// The measurement uncertainty of each stored offset (GUM, JCGM 100:2008), from the same window of
// the same recording the offset came from. The budget's terms, each a standard uncertainty in
// counts, combined in quadrature:
//   mean         Type A: the window's sample standard deviation over the square root of the
//                effective number of independent samples, N / tau, where tau is the integrated
//                autocorrelation time of the recording itself (Geyer's initial positive sequence:
//                tau = 1 + 2 * sum of the autocorrelation over lags 1, 2, ..., summed in pairs of
//                lags while a pair's sum stays positive). White noise gives tau = 1 and s / sqrt(N);
//                a correlated input (a slow drift, hum, filtered noise) averages out less and counts
//                as fewer samples. tau is never taken below 1: a recording is not credited with
//                more independent samples than it holds.
//   resolution   Type B, rectangular: a sample is a whole count, 1 / sqrt(12).
//   truncation   The device stores the mean truncated toward zero to a whole count. The remainder,
//                mean - stored, is known exactly for this recording: a known bias the device
//                cannot hold, not a random effect, so it enters at its full size |mean - stored|
//                (an uncorrected bias as a term of the root sum of squares). With k >= 1 the
//                interval stored +- U then always holds the unrounded mean; a rectangular term
//                would charge every unit the same 0.58 whatever its remainder and undercount a
//                remainder of 0.9.
//   termination  The termination plug's or fixture's own standard uncertainty in counts, when the
//                procedure gives one.
// The expanded uncertainty is U = k * u with the procedure's coverage factor (2 by default).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/offset_statistics.h"
#include "signal/wave_data.h"

namespace calibration {

constexpr double kDefaultCoverageFactor = 2.0;
// The autocorrelation is summed up to this lag at most (42 ms at 48 kHz): an input still
// correlated beyond it drifts, and its tau is marked as cut off there.
constexpr std::uint32_t kMaxAutocorrelationLag = 2048;

struct UncertaintyParameters {
    double coverageFactor = kDefaultCoverageFactor;
    std::optional<double> termination;  // the reference's standard uncertainty, counts
};

// One line of the budget.
struct UncertaintyTerm {
    std::string name;          // "mean", "resolution", "truncation", "termination"
    std::string evaluation;    // "A, normal", "B, rectangular", "B, known bias", "B, given"
    double standardUncertainty = 0.0;  // counts
};

struct OffsetUncertainty {
    double mean = 0.0;            // unrounded
    std::int32_t stored = 0;      // truncated toward zero
    std::uint32_t samples = 0;    // N, the window's frames
    double sampleStandardDeviation = 0.0;  // s, with N - 1
    double autocorrelationTime = 1.0;      // tau
    std::uint32_t autocorrelationLags = 0; // lags summed into tau
    bool autocorrelationCutOff = false;    // the sum reached kMaxAutocorrelationLag
    double effectiveSamples = 0.0;         // N / tau
    std::vector<UncertaintyTerm> terms;
    double combined = 0.0;        // u
    double coverageFactor = kDefaultCoverageFactor;  // k
    double expanded = 0.0;        // U = k * u

    // The term of that name, 0 when absent.
    double Term(const std::string& name) const;
};

// The uncertainty of each channel's stored offset; stats is EvaluateRecording(recording), whose
// mean and stored value the budget takes as they are.
std::vector<OffsetUncertainty> EstimateOffsetUncertainty(const TWaveData& recording,
                                                         const OffsetStatistics& stats,
                                                         const UncertaintyParameters& parameters);

// The integrated autocorrelation time of a sequence by the initial positive sequence (above), with
// the lags it summed and whether it stopped at the limit. A constant sequence gives 1.
struct AutocorrelationTime {
    double tau = 1.0;
    std::uint32_t lags = 0;
    bool cutOff = false;
};
AutocorrelationTime IntegratedAutocorrelationTime(const std::vector<double>& samples, double mean,
                                                  std::uint32_t maxLag = kMaxAutocorrelationLag);

}  // namespace calibration
