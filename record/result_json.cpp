/*
 * Turns a calibration result into a JSON document and back. ResultJson assembles the document from
 * the smaller writers, and ResultFromJson walks the same keys the other way, so a key renamed on
 * one side must be renamed on the other. Writing puts null where a part is absent; reading insists
 * only on the calibration id and a known outcome and takes the rest as far as it is there. A
 * channel's figures and its limit checks lie in two separate objects, joined by the channel's
 * name.
 */
#include "record/result_json.h"

#include "record/json_value.h"

#include "record/traceability_json.h"

namespace record {
namespace {

using calibration::kChannelNames;
using calibration::kOffsetChannels;

// Keeps "no value" apart from a text in the document: "" is written as null, "A12" as itself.
Json Optional(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json ChannelJson(const calibration::ChannelResult& channel) {
    return Json{{"offset", channel.offset},
                {"mean", channel.mean},
                {"std_dev", channel.standardDeviation},
                {"min", channel.minimum},
                {"max", channel.maximum},
                {"full_scale", channel.fullScale},
                {"verdict", Optional(calibration::VerdictName(channel.verdict))}};
}

// Keyed by check name, so names must be unique within a channel: a second check of the same name
// would replace the first. A channel without checks gives an empty object, not null.
Json ChannelChecksJson(const calibration::ChannelResult& channel) {
    Json checks = Json::object();
    for (const calibration::LimitCheck& check : channel.checks)
        checks[check.name] = Json{{"value", check.value}, {"limit", check.limit}, {"pass", check.pass}};
    return checks;
}

template <typename T>
bool Read(const Json& json, const char* key, T* value) {
    return JsonMemberAs(json, key, value);
}

// A pair counts only when it is whole: null, another type or {"left": 0.5} alone gives no pair, so
// a missing side is never taken for a zero.
std::optional<calibration::OffsetPair> ReadPair(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_object()) return std::nullopt;
    calibration::OffsetPair pair;
    if (!Read(*found, "left", &pair.left) || !Read(*found, "right", &pair.right)) return std::nullopt;
    return pair;
}

}  // namespace

Json OffsetPairJson(const std::optional<calibration::OffsetPair>& pair) {
    if (!pair) return nullptr;
    return Json{{"left", pair->left}, {"right", pair->right}};
}

// The last two entries are fixed texts that tell a reader of the document what else is judged.
// ResultFromJson takes back only the two numbers.
Json LimitsJson(const calibration::OffsetLimits& limits) {
    return Json{{"max_offset", limits.maxOffset},
                {"max_std_dev", limits.maxStandardDeviation},
                {"full_scale", "no sample at full scale"},
                {"range", "confirmed by the device"}};
}

Json ChecksJson(const calibration::MeasurementResult& measurement) {
    Json checks = Json::object();
    // Names and channels are matched by index, so kChannelNames and the channels array must keep
    // the same order.
    for (std::size_t i = 0; i < kOffsetChannels; ++i) checks[kChannelNames[i]] = ChannelChecksJson(measurement.channels[i]);
    return checks;
}

Json MeasurementJson(const calibration::MeasurementResult& measurement) {
    Json json = Json::object();
    for (std::size_t i = 0; i < kOffsetChannels; ++i) json[kChannelNames[i]] = ChannelJson(measurement.channels[i]);
    // These keys share the object with the channel names, so no channel may bear one of them.
    json["frames"] = measurement.frames;
    json["input_range"] = measurement.inputRange;
    json["range_confirmed"] = measurement.rangeConfirmed;
    json["sample_rate"] = measurement.sampleRate;
    return json;
}

Json UnitJson(const calibration::UnitIdentity& unit) {
    // Only the unit id becomes null when empty; the other texts are written as they are.
    return Json{{"product_name", unit.productName},
                {"serial_number", unit.serialNumber},
                {"unit_id", Optional(unit.unitId)},
                {"interface", unit.deviceIdentity},
                {"firmware", unit.firmware},
                {"simulated", unit.simulated}};
}

Json ResultJson(const calibration::CalibrationResult& result) {
    Json written = Json::object();
    for (std::size_t i = 0; i < kOffsetChannels; ++i) written[kChannelNames[i]] = result.written[i];
    // The outcome written is ShownOutcome(), not the stored field, so a result read back holds the
    // shown one. simulated appears twice, at the top and inside device, and the reader uses the
    // one in device. Limits, measurement and checks are null when the result has none, and checks
    // depend on the measurement being there.
    Json json{{"schema_version", kJsonSchemaVersion},
              {"calibration_id", result.calibrationId},
              {"id", result.rowId},
              {"command", result.command},
              {"start_time", result.startTime},
              {"end_time", Optional(result.endTime)},
              {"station", result.station},
              {"operator", result.operatorName},
              {"software_version", result.softwareVersion},
              {"device", UnitJson(result.unit)},
              {"simulated", result.unit.simulated},
              {"limits", result.limits ? LimitsJson(*result.limits) : Json(nullptr)},
              {"as_found", OffsetPairJson(result.asFound)},
              {"measured", result.measurement ? MeasurementJson(*result.measurement) : Json(nullptr)},
              {"checks", result.measurement ? ChecksJson(*result.measurement) : Json(nullptr)},
              {"intended", OffsetPairJson(result.intended)},
              {"written", written},
              {"as_left", OffsetPairJson(result.asLeft)},
              {"outcome", calibration::OutcomeName(result.ShownOutcome())},
              {"detail", result.detail},
              {"previous_state", Optional(result.previousState)},
              {"traceability", TraceabilityJson(result)}};
    return json;
}

std::optional<calibration::CalibrationResult> ResultFromJson(const Json& json) {
    // Refused before any member is looked up.
    if (!json.is_object()) return std::nullopt;
    calibration::CalibrationResult result;
    std::string outcome;
    // The two members a result cannot do without. Reads further down ignore Read's answer, so a
    // document that lacks one of those members is still accepted.
    if (!Read(json, "calibration_id", &result.calibrationId) || !Read(json, "outcome", &outcome))
        return std::nullopt;
    const std::optional<calibration::Outcome> named = calibration::OutcomeFromName(outcome);
    // An unknown outcome name refuses the whole document rather than standing for some default
    // outcome.
    if (!named) return std::nullopt;
    result.outcome = *named;
    Read(json, "id", &result.rowId);
    Read(json, "command", &result.command);
    Read(json, "start_time", &result.startTime);
    Read(json, "end_time", &result.endTime);
    Read(json, "station", &result.station);
    Read(json, "operator", &result.operatorName);
    Read(json, "software_version", &result.softwareVersion);
    Read(json, "detail", &result.detail);
    Read(json, "previous_state", &result.previousState);
    // The type is tested as well as the presence, because the writer puts null for absent parts
    // elsewhere and only an object can be searched.
    if (const auto device = json.find("device"); device != json.end() && device->is_object()) {
        calibration::UnitIdentity& unit = result.unit;
        Read(*device, "product_name", &unit.productName);
        Read(*device, "serial_number", &unit.serialNumber);
        Read(*device, "unit_id", &unit.unitId);
        Read(*device, "interface", &unit.deviceIdentity);
        Read(*device, "firmware", &unit.firmware);
        Read(*device, "simulated", &unit.simulated);
    }
    if (const auto limits = json.find("limits"); limits != json.end() && limits->is_object()) {
        // Creates the limits as soon as the object exists, even if one of its numbers is missing;
        // a null, as ResultJson writes it, leaves them absent.
        calibration::OffsetLimits& read = result.limits.emplace();
        Read(*limits, "max_offset", &read.maxOffset);
        Read(*limits, "max_std_dev", &read.maxStandardDeviation);
    }
    result.asFound = ReadPair(json, "as_found");
    result.intended = ReadPair(json, "intended");
    result.asLeft = ReadPair(json, "as_left");
    if (const auto written = json.find("written"); written != json.end() && written->is_object())
        for (std::size_t i = 0; i < kOffsetChannels; ++i) Read(*written, kChannelNames[i], &result.written[i]);
    const auto measured = json.find("measured");
    if (measured != json.end() && measured->is_object()) {
        // Exists only when "measured" is an object. Checks are read inside this branch, so without
        // a measurement they are ignored.
        calibration::MeasurementResult& measurement = result.measurement.emplace();
        Read(*measured, "frames", &measurement.frames);
        Read(*measured, "input_range", &measurement.inputRange);
        Read(*measured, "range_confirmed", &measurement.rangeConfirmed);
        Read(*measured, "sample_rate", &measurement.sampleRate);
        const auto checks = json.find("checks");
        for (std::size_t i = 0; i < kOffsetChannels; ++i) {
            const auto channel = measured->find(kChannelNames[i]);
            // A missing channel is skipped but keeps its place, so the ones after it still land at
            // their own index.
            if (channel == measured->end() || !channel->is_object()) continue;
            calibration::ChannelResult& c = measurement.channels[i];
            Read(*channel, "offset", &c.offset);
            Read(*channel, "mean", &c.mean);
            Read(*channel, "std_dev", &c.standardDeviation);
            Read(*channel, "min", &c.minimum);
            Read(*channel, "max", &c.maximum);
            Read(*channel, "full_scale", &c.fullScale);
            std::string verdict;
            Read(*channel, "verdict", &verdict);
            // The writer gives null for a verdict without a name. That, like a name nobody knows,
            // comes back as not judged.
            c.verdict = calibration::VerdictFromName(verdict).value_or(calibration::Verdict::kNotJudged);
            // The channel keeps the figures read above and simply has no checks.
            if (checks == json.end() || !checks->is_object()) continue;
            const auto own = checks->find(kChannelNames[i]);
            if (own == checks->end() || !own->is_object()) continue;
            // The key is the check's name, which is not repeated inside the entry. Checks come
            // back in the object's order, which need not be the order they were written from.
            for (const auto& [name, check] : own->items()) {
                calibration::LimitCheck limit;
                limit.name = name;
                Read(check, "value", &limit.value);
                Read(check, "limit", &limit.limit);
                Read(check, "pass", &limit.pass);
                c.checks.push_back(limit);
            }
        }
    }
    // Handed over whatever its type, null included, so telling these apart is left to
    // ReadTraceability.
    if (const auto traceability = json.find("traceability"); traceability != json.end())
        ReadTraceability(*traceability, &result);
    return result;
}

}  // namespace record
