/*
 * Builds an uncertainty budget for each channel's offset from the samples of the evaluation
 * window. Samples close in time may be correlated, so an autocorrelation time first reduces their
 * number to an effective one, which sets the uncertainty of the mean. That term joins those for
 * resolution, truncation and, when given, termination in a root sum of squares, scaled by the
 * coverage factor. The mean and stored offset come from the statistics passed in, which must
 * therefore belong to the same recording.
 */
#include "calibration/offset_uncertainty.h"

#include <algorithm>
#include <cmath>

namespace calibration {
namespace {

// The autocovariance at one lag, about the given mean, normalised by N (the usual biased estimate,
// whose sequence is positive definite).
double Autocovariance(const std::vector<double>& samples, double mean, std::size_t lag) {
    double sum = 0.0;
    for (std::size_t i = lag; i < samples.size(); ++i) sum += (samples[i] - mean) * (samples[i - lag] - mean);
    // Empty input would divide by zero; IntegratedAutocorrelationTime does not call this without
    // samples.
    return sum / static_cast<double>(samples.size());
}

std::vector<double> WindowSamples(const TWaveData& recording, std::uint32_t channel) {
    // The same window as EvaluateRecording, since the deviations below are taken about the mean
    // computed there.
    const std::uint32_t start = recording.SecondsToIndex(kEvaluationStart);
    const std::uint32_t end = recording.SecondsToIndex(kEvaluationEnd);
    std::vector<double> samples;
    if (end <= start) return samples;
    samples.reserve(end - start);
    for (std::uint32_t i = start; i < end; ++i) samples.push_back(static_cast<double>(recording.GetSample(i, channel)));
    return samples;
}

// Divides by N - 1, unlike the N in ChannelStatistics::standardDeviation, so the two differ
// slightly. Fewer than two samples give 0.
double SampleStandardDeviation(const std::vector<double>& samples, double mean) {
    if (samples.size() < 2) return 0.0;
    double squares = 0.0;
    for (double sample : samples) squares += (sample - mean) * (sample - mean);
    return std::sqrt(squares / static_cast<double>(samples.size() - 1));
}

OffsetUncertainty ChannelUncertainty(const std::vector<double>& samples, const ChannelStatistics& channel,
                                     const UncertaintyParameters& parameters) {
    OffsetUncertainty result;
    result.mean = channel.mean;
    result.stored = channel.offset;
    result.samples = static_cast<std::uint32_t>(samples.size());
    result.sampleStandardDeviation = SampleStandardDeviation(samples, channel.mean);
    const AutocorrelationTime time = IntegratedAutocorrelationTime(samples, channel.mean);
    result.autocorrelationTime = time.tau;
    result.autocorrelationLags = time.lags;
    result.autocorrelationCutOff = time.cutOff;
    // tau is at least 1 for a varying signal, so this does not exceed the real count: 144000
    // samples with tau 4 count as 36000.
    result.effectiveSamples = samples.empty() ? 0.0 : static_cast<double>(samples.size()) / time.tau;
    const double typeA = result.effectiveSamples > 0.0
                             ? result.sampleStandardDeviation / std::sqrt(result.effectiveSamples)
                             : 0.0;
    // All terms are in sample steps. A mean of -12.7 stored as -12 gives a truncation term of 0.7;
    // resolution is about 0.289.
    result.terms = {
        {"mean", "A, normal", typeA},
        {"resolution", "B, rectangular", 1.0 / std::sqrt(12.0)},
        {"truncation", "B, known bias", std::abs(channel.mean - static_cast<double>(channel.offset))},
    };
    if (parameters.termination) result.terms.push_back({"termination", "B, given", std::abs(*parameters.termination)});
    double squares = 0.0;
    for (const UncertaintyTerm& term : result.terms) squares += term.standardUncertainty * term.standardUncertainty;
    // With 0.7 and 0.289 and a negligible mean term, about 0.757; a coverage factor of 2 expands
    // it to about 1.51.
    result.combined = std::sqrt(squares);
    result.coverageFactor = parameters.coverageFactor;
    result.expanded = parameters.coverageFactor * result.combined;
    return result;
}

}  // namespace

// A term left out of the budget reads as 0, the same as one that is zero.
double OffsetUncertainty::Term(const std::string& name) const {
    for (const UncertaintyTerm& term : terms)
        if (term.name == name) return term.standardUncertainty;
    return 0.0;
}

AutocorrelationTime IntegratedAutocorrelationTime(const std::vector<double>& samples, double mean,
                                                  std::uint32_t maxLag) {
    AutocorrelationTime time;
    const double variance = samples.empty() ? 0.0 : Autocovariance(samples, mean, 0);
    // Written as a negation so that a NaN variance returns here too, before anything is divided by
    // it.
    if (!(variance > 0.0)) return time;  // a constant: every sample says the same
    // Samples are not empty at this point, so size() - 1 cannot wrap.
    const std::size_t lastLag = std::min<std::size_t>(maxLag, samples.size() - 1);
    // Geyer: Gamma_m = rho(2m) + rho(2m+1) is positive and decreasing for a reversible chain; the
    // sum stops at the first pair that is not positive, where the estimate turns to noise.
    double sum = -1.0;  // tau = -1 + 2 * sum of Gamma_m, with rho(0) = 1 inside Gamma_0
    std::size_t lag = 0;
    for (; lag + 1 <= lastLag; lag += 2) {
        const double pair = (lag == 0 ? 1.0 : Autocovariance(samples, mean, lag) / variance) +
                            Autocovariance(samples, mean, lag + 1) / variance;
        // For rho 1, 0.5, 0.25, 0.125 and then a negative pair, the pairs 1.5 and 0.375 give -1 +
        // 3 + 0.75 = 2.75, and the loop stops with lag 4.
        if (pair <= 0.0) break;
        sum += 2.0 * pair;
    }
    // The last lag summed: 3 when the loop stopped at 4, and 0 when no pair was added.
    time.lags = static_cast<std::uint32_t>(lag == 0 ? 0 : lag - 1);
    // True when the lags ran out before a pair fell to zero or below, so the sum may be missing a
    // tail.
    time.cutOff = lag + 1 > lastLag;
    // Negative correlation can bring the sum below 1; the floor keeps the effective count from
    // exceeding the real one.
    time.tau = std::max(1.0, sum);
    return time;
}

std::vector<OffsetUncertainty> EstimateOffsetUncertainty(const TWaveData& recording,
                                                         const OffsetStatistics& stats,
                                                         const UncertaintyParameters& parameters) {
    std::vector<OffsetUncertainty> channels;
    for (std::uint32_t channel = 0; channel < kOffsetChannels; ++channel)
        channels.push_back(ChannelUncertainty(WindowSamples(recording, channel), stats.channels[channel], parameters));
    return channels;
}

}  // namespace calibration
