/*
 * Turns the traceability of a calibration result into JSON and reads it back. The data sits in two
 * places: the traceability itself, and the decision and uncertainty of each channel in the
 * measurement. The reader puts both back where they came from, so the measurement must already be
 * in the result when ReadTraceability runs, or the channel values are dropped. Reading is lenient:
 * missing or wrongly shaped parts are skipped without an error. Keys are spelled out separately in
 * the writer and the reader, so a renamed key must change in both.
 */
#include "record/traceability_json.h"

#include <cmath>

#include "calibration/traceable_evaluation.h"
#include "record/json_value.h"

namespace record {
namespace {

using calibration::kChannelNames;
using calibration::kOffsetChannels;

// Drops the answer of JsonMemberAs, so the caller is not told when a member could not be read.
template <typename T>
void Get(const Json& json, const char* key, T* value) {
    JsonMemberAs(json, key, value);
}

// Reads into a local first and assigns only on success, so an empty optional stays empty instead
// of turning into a zero that looks like a real value.
template <typename T>
void GetOptional(const Json& json, const char* key, std::optional<T>* value) {
    T read{};
    if (JsonMemberAs(json, key, &read)) *value = read;
}

// Writes null for an empty optional, which keeps a missing number apart from a true 0.
Json OptionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json UncertaintyJson(const calibration::OffsetUncertainty& u) {
    // Starts as an array so that an uncertainty without terms is written as [] and not as null.
    Json terms = Json::array();
    for (const calibration::UncertaintyTerm& term : u.terms)
        terms.push_back({{"name", term.name}, {"evaluation", term.evaluation}, {"u", term.standardUncertainty}});
    return Json{{"mean", u.mean},
                {"stored", u.stored},
                {"samples", u.samples},
                {"sample_std_dev", u.sampleStandardDeviation},
                {"autocorrelation_time", u.autocorrelationTime},
                {"autocorrelation_lags", u.autocorrelationLags},
                {"autocorrelation_cut_off", u.autocorrelationCutOff},
                {"effective_samples", u.effectiveSamples},
                {"terms", terms},
                {"combined", u.combined},
                {"k", u.coverageFactor},
                {"expanded", u.expanded}};
}

calibration::OffsetUncertainty UncertaintyFrom(const Json& json) {
    calibration::OffsetUncertainty u;
    Get(json, "mean", &u.mean);
    Get(json, "stored", &u.stored);
    Get(json, "samples", &u.samples);
    Get(json, "sample_std_dev", &u.sampleStandardDeviation);
    Get(json, "autocorrelation_time", &u.autocorrelationTime);
    Get(json, "autocorrelation_lags", &u.autocorrelationLags);
    Get(json, "autocorrelation_cut_off", &u.autocorrelationCutOff);
    Get(json, "effective_samples", &u.effectiveSamples);
    Get(json, "combined", &u.combined);
    Get(json, "k", &u.coverageFactor);
    Get(json, "expanded", &u.expanded);
    // Anything but an array leaves the terms empty while the numbers read above are kept.
    if (const auto terms = json.find("terms"); terms != json.end() && terms->is_array())
        for (const Json& term : *terms) {
            // A malformed entry is skipped alone, so fewer terms may come back than the array
            // holds.
            if (!term.is_object()) continue;
            // Declared inside the loop so a term that lacks a key cannot inherit the value of the
            // term before it.
            calibration::UncertaintyTerm read;
            Get(term, "name", &read.name);
            Get(term, "evaluation", &read.evaluation);
            Get(term, "u", &read.standardUncertainty);
            u.terms.push_back(read);
        }
    return u;
}

Json SummaryJson(const calibration::RecordingSummary& summary) {
    Json channels = Json::object();
    // Bounded by both sizes: a summary may hold fewer channels than there are names, and further
    // ones have no name to be stored under.
    for (std::size_t c = 0; c < summary.channels.size() && c < kOffsetChannels; ++c) {
        const calibration::ChannelSummary& channel = summary.channels[c];
        Json minimum = Json::array(), maximum = Json::array(), mean = Json::array();
        // The three arrays grow in step, so index i means the same block in each. A mean of
        // 12.3456 becomes 1234.56, rounds to 1235 and is stored as 12.35, so the exact mean does
        // not survive a round trip.
        for (const calibration::SummaryBlock& block : channel.blocks) {
            minimum.push_back(block.minimum);
            maximum.push_back(block.maximum);
            // Two decimals are plenty for a plot and keep the row small.
            mean.push_back(std::round(block.mean * 100.0) / 100.0);
        }
        channels[kChannelNames[c]] = Json{{"min", minimum},
                                          {"max", maximum},
                                          {"mean", mean},
                                          {"histogram_low", channel.histogramLow},
                                          {"bin_width", channel.binWidth},
                                          {"histogram", channel.histogram}};
    }
    return Json{{"sample_rate", summary.sampleRate},
                {"frames", summary.frames},
                {"frames_per_block", summary.framesPerBlock},
                {"window_start", summary.windowStart},
                {"window_end", summary.windowEnd},
                {"channels", channels}};
}

calibration::RecordingSummary SummaryFrom(const Json& json) {
    calibration::RecordingSummary summary;
    Get(json, "sample_rate", &summary.sampleRate);
    Get(json, "frames", &summary.frames);
    Get(json, "frames_per_block", &summary.framesPerBlock);
    Get(json, "window_start", &summary.windowStart);
    Get(json, "window_end", &summary.windowEnd);
    const auto channels = json.find("channels");
    if (channels == json.end() || !channels->is_object()) return summary;
    // Walks the names in their fixed order, not the order of the JSON, because a channel's
    // position in the summary is its only identity.
    for (std::size_t c = 0; c < kOffsetChannels; ++c) {
        const auto found = channels->find(kChannelNames[c]);
        // Stops instead of skipping: channels are appended, so with the second one missing the
        // third would land at index 1 and pass for the second.
        if (found == channels->end() || !found->is_object()) break;
        calibration::ChannelSummary channel;
        std::vector<std::int32_t> minimum, maximum;
        std::vector<double> mean;
        Get(*found, "min", &minimum);
        Get(*found, "max", &maximum);
        Get(*found, "mean", &mean);
        Get(*found, "histogram_low", &channel.histogramLow);
        Get(*found, "bin_width", &channel.binWidth);
        Get(*found, "histogram", &channel.histogram);
        // Raises a width of zero or below to 1, so dividing by it cannot hit zero.
        if (channel.binWidth < 1) channel.binWidth = 1;
        // Takes only blocks present in all three arrays: lengths 100, 100 and 98 give 98 blocks,
        // and no index runs past the shortest.
        for (std::size_t i = 0; i < minimum.size() && i < maximum.size() && i < mean.size(); ++i)
            channel.blocks.push_back({minimum[i], maximum[i], mean[i]});
        summary.channels.push_back(channel);
    }
    return summary;
}

}  // namespace

Json TraceabilityJson(const calibration::CalibrationResult& result) {
    // Gives JSON null, which ReadTraceability ignores because it is not an object.
    if (!result.traceability) return nullptr;
    const calibration::Traceability& trace = *result.traceability;
    Json reference = nullptr;
    if (trace.reference)
        reference = Json{{"id", trace.reference->id},
                         {"description", trace.reference->description},
                         {"due", trace.reference->dueDate},
                         {"termination_uncertainty", OptionalNumber(trace.reference->termination)}};
    Json recording = nullptr;
    if (trace.keptRecording) recording = Json{{"file", trace.keptRecording->file}, {"sha256", trace.keptRecording->sha256}};
    Json channels = Json::object();
    // Without a measurement, "channels" stays an empty object.
    if (result.measurement)
        for (std::size_t c = 0; c < kOffsetChannels; ++c) {
            const calibration::ChannelResult& channel = result.measurement->channels[c];
            channels[kChannelNames[c]] =
                Json{{"decision", channel.decision ? Json(calibration::DecisionName(*channel.decision)) : Json(nullptr)},
                     {"uncertainty", channel.uncertainty ? UncertaintyJson(*channel.uncertainty) : Json(nullptr)}};
        }
    // Worked out from the whole result at writing time. ReadTraceability does not read this key
    // back, so it cannot override what the channels say.
    const std::optional<calibration::Decision> decision = calibration::CalibrationDecision(result);
    return Json{{"procedure", trace.procedure},
                {"procedure_version", trace.procedureVersion},
                {"rule", calibration::DecisionRuleName(trace.rule)},
                {"coverage_factor", trace.coverageFactor},
                {"decision", decision ? Json(calibration::DecisionName(*decision)) : Json(nullptr)},
                {"reference", reference},
                {"temperature", OptionalNumber(trace.conditions.temperature)},
                {"humidity", OptionalNumber(trace.conditions.humidity)},
                {"recording", recording},
                {"channels", channels},
                {"summary", trace.summary ? SummaryJson(*trace.summary) : Json(nullptr)}};
}

// A value that is not an object leaves the result untouched; an object replaces any traceability
// it already had.
void ReadTraceability(const Json& json, calibration::CalibrationResult* result) {
    if (!json.is_object()) return;
    calibration::Traceability& trace = result->traceability.emplace();
    Get(json, "procedure", &trace.procedure);
    Get(json, "procedure_version", &trace.procedureVersion);
    std::string rule;
    Get(json, "rule", &rule);
    // A rule name that is not recognised becomes kSimple, and nothing in the result shows that
    // this happened.
    trace.rule = calibration::DecisionRuleFromName(rule).value_or(calibration::DecisionRule::kSimple);
    Get(json, "coverage_factor", &trace.coverageFactor);
    // The optional is filled only when an object is found, so the null written for a missing
    // reference comes back as no reference.
    if (const auto reference = json.find("reference"); reference != json.end() && reference->is_object()) {
        calibration::Reference& read = trace.reference.emplace();
        Get(*reference, "id", &read.id);
        Get(*reference, "description", &read.description);
        Get(*reference, "due", &read.dueDate);
        GetOptional(*reference, "termination_uncertainty", &read.termination);
    }
    GetOptional(json, "temperature", &trace.conditions.temperature);
    GetOptional(json, "humidity", &trace.conditions.humidity);
    if (const auto recording = json.find("recording"); recording != json.end() && recording->is_object()) {
        calibration::KeptRecording& read = trace.keptRecording.emplace();
        Get(*recording, "file", &read.file);
        Get(*recording, "sha256", &read.sha256);
    }
    if (const auto summary = json.find("summary"); summary != json.end() && summary->is_object())
        trace.summary = SummaryFrom(*summary);
    const auto channels = json.find("channels");
    // Tested this late so that everything above is read even when there is no measurement to take
    // the channel values.
    if (!result->measurement || channels == json.end() || !channels->is_object()) return;
    for (std::size_t c = 0; c < kOffsetChannels; ++c) {
        const auto found = channels->find(kChannelNames[c]);
        // Skipping is harmless here, unlike in SummaryFrom, since each channel is written to its
        // own index.
        if (found == channels->end() || !found->is_object()) continue;
        calibration::ChannelResult& channel = result->measurement->channels[c];
        std::string decision;
        Get(*found, "decision", &decision);
        // Compares with the same DecisionName the writer used. A text that matches none leaves the
        // channel's decision as it was, and a new Decision value must join this list or it is lost
        // on reading.
        for (calibration::Decision d : {calibration::Decision::kPass, calibration::Decision::kFail,
                                        calibration::Decision::kConditional})
            if (decision == calibration::DecisionName(d)) channel.decision = d;
        if (const auto u = found->find("uncertainty"); u != found->end() && u->is_object())
            channel.uncertainty = UncertaintyFrom(*u);
    }
}

}  // namespace record
