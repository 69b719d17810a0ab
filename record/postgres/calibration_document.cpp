/*
 * Converts a calibration result to a JSON text and back. DocumentOf writes the plain fields itself
 * and leaves the measurement, offset pairs and limit checks to small helpers, each with a
 * counterpart that ResultOfDocument uses for reading. The two directions share their key names and
 * the outcome table, so a key added, renamed or dropped on one side must change on the other as
 * well. Writing puts null where an optional part is absent; reading reports malformed input by
 * exceptions, which ResultOfDocument alone catches.
 */
#include "record/postgres/calibration_document.h"

#include <nlohmann/json.hpp>

namespace record::postgres {
namespace {

using calibration::CalibrationResult;
using calibration::ChannelResult;
using calibration::kOffsetChannels;
using calibration::Outcome;
using calibration::Verdict;
using nlohmann::json;

struct OutcomeNameEntry {
    Outcome outcome;
    const char* name;
};
// Serves both directions: ServerOutcomeName searches it by value, OutcomeOfName by name. An
// outcome without an entry here would be written as "failed" and so read back as a different one.
constexpr OutcomeNameEntry kOutcomeNames[] = {
    {Outcome::kMeasured, "measured"}, {Outcome::kStored, "stored"},          {Outcome::kFailed, "failed"},
    {Outcome::kInterrupted, "interrupted"}, {Outcome::kInProgress, "in_progress"},
};

// No value for an unknown name, so that ResultOfDocument can refuse the document instead of
// picking an outcome.
std::optional<Outcome> OutcomeOfName(const std::string& name) {
    for (const auto& entry : kOutcomeNames) {
        if (name == entry.name) return entry.outcome;
    }
    return std::nullopt;
}

const char* ServerVerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPass: return "PASS";
    case Verdict::kFail: return "FAIL";
    case Verdict::kNotJudged: break;
    }
    return "";
}

// Any text other than the two names reads as kNotJudged without an error, whereas an unknown
// outcome makes the whole document unreadable.
Verdict VerdictOfName(const std::string& name) {
    if (name == "PASS") return Verdict::kPass;
    if (name == "FAIL") return Verdict::kFail;
    return Verdict::kNotJudged;
}

// An absent pair becomes null and a present one an array, left first: left -12 and right 7 give
// [-12,7]. PairFrom relies on this order.
json PairOf(const std::optional<calibration::OffsetPair>& pair) {
    if (!pair) return nullptr;
    return json::array({pair->left, pair->right});
}

// Null reads as no pair, and so does any other value that is not an array of two. An element that
// is not a number throws from get and is handled in ResultOfDocument.
std::optional<calibration::OffsetPair> PairFrom(const json& value) {
    if (!value.is_array() || value.size() != kOffsetChannels) return std::nullopt;
    return calibration::OffsetPair{value[0].get<std::int32_t>(), value[1].get<std::int32_t>()};
}

// One per-channel column: the field of each channel, in channel order.
template <typename Field>
json ChannelColumn(const calibration::MeasurementResult& measurement, Field field) {
    // One entry per channel, whatever type the field function returns: plain numbers for the mean,
    // a nested list for the checks.
    json column = json::array();
    for (const ChannelResult& channel : measurement.channels) column.push_back(field(channel));
    return column;
}

json ChecksOf(const std::vector<calibration::LimitCheck>& checks) {
    // Starting from an explicit array gives a channel without checks an empty list; a default json
    // value would be null.
    json list = json::array();
    for (const auto& check : checks) {
        list.push_back({{"name", check.name}, {"value", check.value}, {"limit", check.limit}, {"pass", check.pass}});
    }
    return list;
}

// Stricter than PairFrom: at() throws on a missing member and get on one of the wrong type, so one
// bad check refuses the whole document. The order of the checks is kept.
std::vector<calibration::LimitCheck> ChecksFrom(const json& list) {
    std::vector<calibration::LimitCheck> checks;
    for (const json& item : list) {
        checks.push_back({item.at("name").get<std::string>(), item.at("value").get<double>(),
                          item.at("limit").get<double>(), item.at("pass").get<bool>()});
    }
    return checks;
}

// Writes the same twelve keys with or without a measurement. MeasurementFrom looks up "mean" with
// at(), which throws on a missing key, so leaving the keys out would make a result without a
// measurement unreadable. A key added below belongs in the null list too.
void AddMeasurement(const std::optional<calibration::MeasurementResult>& measurement, json* document) {
    json& d = *document;
    if (!measurement) {
        for (const char* key : {"input_range", "range_confirmed", "sample_rate", "frames", "mean", "offsets",
                                "standard_deviation", "minimum", "maximum", "full_scale", "checks", "verdict"}) {
            d[key] = nullptr;
        }
        return;
    }
    const auto& m = *measurement;
    d["input_range"] = m.inputRange;
    d["range_confirmed"] = m.rangeConfirmed;
    d["sample_rate"] = m.sampleRate;
    d["frames"] = m.frames;
    d["mean"] = ChannelColumn(m, [](const ChannelResult& c) { return c.mean; });
    d["offsets"] = ChannelColumn(m, [](const ChannelResult& c) { return c.offset; });
    d["standard_deviation"] = ChannelColumn(m, [](const ChannelResult& c) { return c.standardDeviation; });
    d["minimum"] = ChannelColumn(m, [](const ChannelResult& c) { return c.minimum; });
    d["maximum"] = ChannelColumn(m, [](const ChannelResult& c) { return c.maximum; });
    d["full_scale"] = ChannelColumn(m, [](const ChannelResult& c) { return c.fullScale; });
    d["checks"] = ChannelColumn(m, [](const ChannelResult& c) { return ChecksOf(c.checks); });
    d["verdict"] = ChannelColumn(m, [](const ChannelResult& c) { return std::string(ServerVerdictName(c.verdict)); });
}

// A per-channel column of a document: two values, or nothing.
const json* ChannelValues(const json& document, const char* key) {
    // A missing key throws here, while a column of the wrong shape gives a null pointer for the
    // caller to test. The pointer leads into document, so it is valid only as long as document
    // lives unchanged.
    const json& column = document.at(key);
    if (!column.is_array() || column.size() != kOffsetChannels) return nullptr;
    return &column;
}

// The "mean" column alone decides whether there is a measurement: when it is null the other
// columns are not looked at, and when it is not they must all be present and well formed.
std::optional<calibration::MeasurementResult> MeasurementFrom(const json& d) {
    if (d.at("mean").is_null()) return std::nullopt;
    calibration::MeasurementResult m;
    m.inputRange = d.at("input_range").get<std::int32_t>();
    m.rangeConfirmed = d.at("range_confirmed").get<bool>();
    m.sampleRate = d.at("sample_rate").get<std::int32_t>();
    m.frames = d.at("frames").get<std::int64_t>();
    const json* mean = ChannelValues(d, "mean");
    const json* offsets = ChannelValues(d, "offsets");
    const json* deviation = ChannelValues(d, "standard_deviation");
    const json* minimum = ChannelValues(d, "minimum");
    const json* maximum = ChannelValues(d, "maximum");
    const json* fullScale = ChannelValues(d, "full_scale");
    const json* checks = ChannelValues(d, "checks");
    const json* verdict = ChannelValues(d, "verdict");
    // The eight columns are tested together before the loop, which dereferences them and indexes
    // both channels without further checks.
    if (!mean || !offsets || !deviation || !minimum || !maximum || !fullScale || !checks || !verdict) {
        throw std::invalid_argument("a per-channel value is not two values");
    }
    for (std::size_t channel = 0; channel < kOffsetChannels; ++channel) {
        ChannelResult& c = m.channels[channel];
        c.mean = (*mean)[channel].get<double>();
        c.offset = (*offsets)[channel].get<std::int32_t>();
        c.standardDeviation = (*deviation)[channel].get<double>();
        c.minimum = (*minimum)[channel].get<std::int32_t>();
        c.maximum = (*maximum)[channel].get<std::int32_t>();
        c.fullScale = (*fullScale)[channel].get<bool>();
        c.checks = ChecksFrom((*checks)[channel]);
        c.verdict = VerdictOfName((*verdict)[channel].get<std::string>());
    }
    return m;
}

}  // namespace

// The final return answers for a value without a table entry, so callers never get a null pointer.
const char* ServerOutcomeName(Outcome outcome) {
    for (const auto& entry : kOutcomeNames) {
        if (entry.outcome == outcome) return entry.name;
    }
    return "failed";
}

// Each key is set on every call, with null for absent limits, measurement or pairs, because
// ResultOfDocument asks for each of them with at().
std::string DocumentOf(const CalibrationResult& result) {
    json d;
    d["calibration_id"] = result.calibrationId;
    d["command"] = result.command;
    d["product_name"] = result.unit.productName;
    d["serial_number"] = result.unit.serialNumber;
    d["unit_id"] = result.unit.unitId;
    d["device_identity"] = result.unit.deviceIdentity;
    d["firmware"] = result.unit.firmware;
    d["simulated"] = result.unit.simulated;
    d["station"] = result.station;
    d["operator_name"] = result.operatorName;
    d["software_version"] = result.softwareVersion;
    d["start_time"] = result.startTime;
    d["end_time"] = result.endTime;
    if (result.limits) {
        d["limits"] = {{"max_offset", result.limits->maxOffset},
                       {"max_standard_deviation", result.limits->maxStandardDeviation}};
    } else {
        d["limits"] = nullptr;
    }
    AddMeasurement(result.measurement, &d);
    d["as_found"] = PairOf(result.asFound);
    d["intended"] = PairOf(result.intended);
    d["as_left"] = PairOf(result.asLeft);
    d["written"] = json::array({result.written[0], result.written[1]});
    d["outcome"] = ServerOutcomeName(result.outcome);
    d["detail"] = result.detail;
    d["previous_state"] = result.previousState;
    d["station_row_id"] = result.rowId;
    // Text that is not UTF-8 (a row of an older version) goes as U+FFFD rather than not at all.
    return d.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Parse errors, missing keys, wrong types and the explicit throws all end in the one catch below.
// The result is built in a local and returned only when complete, so a caller never sees half a
// row. error may be null when the reason is not wanted.
std::optional<CalibrationResult> ResultOfDocument(const std::string& text, std::string* error) {
    try {
        const json d = json::parse(text);
        CalibrationResult r;
        r.calibrationId = d.at("calibration_id").get<std::string>();
        r.rowId = d.at("station_row_id").get<std::int64_t>();
        r.command = d.at("command").get<std::string>();
        r.unit.productName = d.at("product_name").get<std::string>();
        r.unit.serialNumber = d.at("serial_number").get<std::string>();
        r.unit.unitId = d.at("unit_id").get<std::string>();
        r.unit.deviceIdentity = d.at("device_identity").get<std::string>();
        r.unit.firmware = d.at("firmware").get<std::string>();
        r.unit.simulated = d.at("simulated").get<bool>();
        r.station = d.at("station").get<std::string>();
        r.operatorName = d.at("operator_name").get<std::string>();
        r.softwareVersion = d.at("software_version").get<std::string>();
        r.startTime = d.at("start_time").get<std::string>();
        r.endTime = d.at("end_time").get<std::string>();
        // The key must exist, but its value may be null, which leaves r.limits empty. With an
        // object there, both members are required.
        if (const json& limits = d.at("limits"); !limits.is_null()) {
            r.limits = calibration::OffsetLimits{limits.at("max_offset").get<std::int32_t>(),
                                                 limits.at("max_standard_deviation").get<double>()};
        }
        r.measurement = MeasurementFrom(d);
        r.asFound = PairFrom(d.at("as_found"));
        r.intended = PairFrom(d.at("intended"));
        r.asLeft = PairFrom(d.at("as_left"));
        const json& written = d.at("written");
        // Unlike the offset pairs, these flags are not optional: a wrong shape refuses the
        // document instead of reading as absent.
        if (!written.is_array() || written.size() != kOffsetChannels) throw std::invalid_argument("written");
        r.written = {written[0].get<bool>(), written[1].get<bool>()};
        const auto outcome = OutcomeOfName(d.at("outcome").get<std::string>());
        if (!outcome) throw std::invalid_argument("an unknown outcome");
        r.outcome = *outcome;
        r.detail = d.at("detail").get<std::string>();
        r.previousState = d.at("previous_state").get<std::string>();
        return r;
    } catch (const std::exception& failure) {
        if (error) *error = std::string("a row of the shared record cannot be read: ") + failure.what();
        return std::nullopt;
    }
}

}  // namespace record::postgres
