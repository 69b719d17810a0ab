/*
 * Turns a calibration result into the text, tables and plots of a two-page certificate.
 * BuildCertificate takes the result and its traceability, and the section, table and plot builders
 * each format their own part. They take measured values, budgets and decisions as the result holds
 * them and recompute none, apart from joining the channels' decisions into one verdict. Missing
 * values show as a dash or "not judged", so an incomplete calibration still gives a full layout.
 */
#include "certificate/certificate_content.h"

#include <cctype>

namespace certificate {
namespace {

// Spelled as UTF-8 bytes, like the other symbols here, so the text does not depend on the source
// file's encoding.
constexpr const char* kNone = "\xE2\x80\x94";  // an em dash: nothing recorded
constexpr const char* kPlusMinus = "\xC2\xB1";

std::string OrNone(const std::string& text) { return text.empty() ? kNone : text; }

// A pair that was never read shows as a dash, which keeps it apart from a stored 0.
std::string Offset(const std::optional<calibration::OffsetPair>& pair, std::size_t channel) {
    if (!pair) return kNone;
    return std::to_string(channel == 0 ? pair->left : pair->right);
}

std::string ChannelName(std::size_t channel) { return channel == 0 ? "Left" : "Right"; }

// The calibration's end in plain words.
std::string OutcomeText(calibration::Outcome outcome) {
    switch (outcome) {
    case calibration::Outcome::kMeasured: return "measured, nothing stored";
    case calibration::Outcome::kStored: return "offsets stored and read back";
    case calibration::Outcome::kFailed: return "failed";
    case calibration::Outcome::kInterrupted:
    case calibration::Outcome::kInProgress: return "interrupted";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "failed";
}

// A decision, which takes the rule into account, goes before the plain verdict; the verdict serves
// results that carry no decision. OverallVerdict compares these strings, so the wording here and
// in DecisionName must stay in step with it.
std::string ChannelDecisionText(const calibration::ChannelResult& channel) {
    if (channel.decision) return calibration::DecisionName(*channel.decision);
    if (channel.verdict == calibration::Verdict::kPass) return "PASS";
    if (channel.verdict == calibration::Verdict::kFail) return "FAIL";
    return "not judged";
}

// Any channel FAIL: FAIL; every channel PASS: PASS; otherwise conditional (or not judged).
std::string OverallVerdict(const calibration::CalibrationResult& result) {
    if (!result.measurement) return "not judged";
    bool anyFail = false, allPass = true, anyConditional = false;
    for (const calibration::ChannelResult& channel : result.measurement->channels) {
        const std::string decision = ChannelDecisionText(channel);
        anyFail = anyFail || decision == "FAIL";
        allPass = allPass && decision == "PASS";
        anyConditional = anyConditional || decision == "conditional";
    }
    // The order matters: FAIL beats everything, and conditional beats a channel not judged. PASS
    // with conditional gives "conditional", while PASS with "not judged" gives "not judged".
    return anyFail ? "FAIL" : allPass ? "PASS" : anyConditional ? "conditional" : "not judged";
}

// This text restates the rule for the reader and decides nothing, so a change to how Decide works
// has to be repeated here.
std::string RuleText(calibration::DecisionRule rule) {
    if (rule == calibration::DecisionRule::kGuarded)
        return "guarded (ILAC-G8, guard band U): PASS only when |offset| + U is within the limit, FAIL when "
               "|offset| \xE2\x88\x92 U is outside it, otherwise conditional (not stored).";
    return "simple: PASS when the offset is within the limit, FAIL when outside it; the uncertainty is "
           "stated but not taken into account.";
}

// Serves humidity as well as temperature. The unit is appended as it stands, so callers pass its
// leading space.
std::string Degrees(const std::optional<double>& value, const char* unit) {
    return value ? FormatNumber(*value, 1) + unit : kNone;
}

Section IssuerSection(const calibration::CalibrationResult& result, const Issuer& issuer) {
    return {"Issued by", {{"Organisation", OrNone(issuer.organisation)}, {"Station", OrNone(result.station)}}};
}

Section UnitSection(const calibration::UnitIdentity& unit) {
    std::string product = OrNone(unit.productName);
    // Added after the dash is filled in, so a simulated unit is marked even when it has no product
    // name.
    if (unit.simulated) product += " (simulated device, not a real unit)";
    return {"Unit calibrated",
            {{"Product", product},
             {"Serial number", OrNone(unit.serialNumber)},
             {"Unit id", OrNone(unit.unitId)},
             {"Firmware", OrNone(unit.firmware)}}};
}

Section CalibrationSection(const calibration::CalibrationResult& result, const calibration::Traceability& trace) {
    return {"Calibration",
            {{"Calibration id", OrNone(result.calibrationId)},
             {"Procedure", OrNone(trace.procedure)},
             {"Procedure version", OrNone(trace.procedureVersion)},
             {"Date of calibration", OrNone(result.startTime)},
             {"Completed", OrNone(result.endTime)},
             {"Software", OrNone(result.softwareVersion)},
             {"Outcome", OutcomeText(result.ShownOutcome())}}};
}

Section ReferenceSection(const calibration::Traceability& trace) {
    // Both stay dashes when no reference was used; with one, the description follows the id after
    // a comma only if there is one.
    std::string reference = kNone, due = kNone;
    if (trace.reference) {
        reference = trace.reference->id + (trace.reference->description.empty() ? "" : ", " + trace.reference->description);
        due = OrNone(trace.reference->dueDate);
    }
    // The degree sign and "C" are separate literals because a hex escape takes in every hex digit
    // after it: \xB0C would be read as one number too large for a char.
    return {"Reference and conditions",
            {{"Reference (termination)", reference},
             {"Reference due for calibration", due},
             {"Temperature", Degrees(trace.conditions.temperature, " \xC2\xB0" "C")},
             {"Relative humidity", Degrees(trace.conditions.humidity, " %")}}};
}

Table ResultsTable(const calibration::CalibrationResult& result, const calibration::Traceability& trace) {
    Table table{"Results (counts of the 24-bit converter)",
                {"Channel", "As found", "As left", "Mean", "Offset", "U", "k", "Limit", "Decision"},
                {},
                {}};
    // The limit belongs to the result and not to the measurement, so it is printed even in rows
    // that have no measured values.
    const std::string limit = result.limits ? kPlusMinus + std::to_string(result.limits->maxOffset) : kNone;
    for (std::size_t c = 0; c < calibration::kOffsetChannels; ++c) {
        // Each row must end up with nine cells in the order of the headings: three here and six
        // from either branch below. A new column needs a cell in both branches.
        std::vector<std::string> row = {ChannelName(c), Offset(result.asFound, c), Offset(result.asLeft, c)};
        if (result.measurement) {
            const calibration::ChannelResult& channel = result.measurement->channels[c];
            row.push_back(FormatNumber(channel.mean, 2));
            row.push_back(std::to_string(channel.offset));
            row.push_back(channel.uncertainty ? FormatNumber(channel.uncertainty->expanded, 2) : kNone);
            row.push_back(channel.uncertainty ? FormatNumber(channel.uncertainty->coverageFactor, 1) : kNone);
            row.push_back(limit);
            row.push_back(ChannelDecisionText(channel));
        } else {
            // Four dashes stand for mean, offset, U and k.
            row.insert(row.end(), {kNone, kNone, kNone, kNone, limit, "not judged"});
        }
        table.rows.push_back(row);
    }
    // The times are literal text and do not follow a change of kEvaluationStart or kEvaluationEnd.
    table.notes = {"Offset: the mean over 0.5 s to 3.5 s of the recording, truncated toward zero as the unit "
                   "stores it. U: expanded uncertainty U = k \xC2\xB7 u of the offset.",
                   "Decision rule: " + RuleText(trace.rule),
                   "Verdict: " + OverallVerdict(result)};
    if (result.limits)
        table.notes.push_back("Limits: |offset| \xE2\x89\xA4 " + std::to_string(result.limits->maxOffset) +
                              ", standard deviation \xE2\x89\xA4 " + FormatNumber(result.limits->maxStandardDeviation, 1) +
                              ", no sample at full scale, input range confirmed.");
    return table;
}

Table BudgetTable(const calibration::CalibrationResult& result) {
    Table table{"Uncertainty budget (standard uncertainties in counts, combined in quadrature)",
                {"Channel", "Term", "Evaluation", "u"},
                {},
                {}};
    // Returns the table with its headings but neither rows nor notes.
    if (!result.measurement) return table;
    for (std::size_t c = 0; c < calibration::kOffsetChannels; ++c) {
        const auto& uncertainty = result.measurement->channels[c].uncertainty;
        // A channel without a budget is left out altogether, while the general note on the terms
        // is still added at the end.
        if (!uncertainty) continue;
        for (const calibration::UncertaintyTerm& term : uncertainty->terms)
            table.rows.push_back({ChannelName(c), term.name, term.evaluation, FormatNumber(term.standardUncertainty, 3)});
        // The totals come from the budget and are not summed from the rounded figures printed
        // above them. Terms of 0.3 and 0.4 alone would show a combined u of 0.5 and, with k = 2,
        // an expanded U of 1.0.
        table.rows.push_back({ChannelName(c), "combined u", "", FormatNumber(uncertainty->combined, 3)});
        table.rows.push_back({ChannelName(c), "expanded U", "k = " + FormatNumber(uncertainty->coverageFactor, 1),
                              FormatNumber(uncertainty->expanded, 3)});
        table.notes.push_back(ChannelName(c) + ": N = " + std::to_string(uncertainty->samples) + " samples, s = " +
                              FormatNumber(uncertainty->sampleStandardDeviation, 2) +
                              ", integrated autocorrelation time \xCF\x84 = " +
                              FormatNumber(uncertainty->autocorrelationTime, 2) + ", effective N = N/\xCF\x84 = " +
                              FormatNumber(uncertainty->effectiveSamples, 0) +
                              (uncertainty->autocorrelationCutOff ? " (cut off at the largest lag)" : ""));
    }
    // The literal is split before "12" so that those digits do not become part of the hex escape
    // \x9A.
    table.notes.push_back("mean: s/\xE2\x88\x9A(N/\xCF\x84); resolution: one count, rectangular, 1/\xE2\x88\x9A" "12; "
                          "truncation: |mean \xE2\x88\x92 offset|, the known remainder the unit cannot store; "
                          "termination: the reference's own, when the procedure gives it.");
    return table;
}

// Gives two plots for each channel, samples and then histogram, left before right. Both a
// measurement and a summary are needed: the summary supplies the shapes, the measurement the mean
// and U passed along with them.
std::vector<Plot> Plots(const calibration::CalibrationResult& result, const calibration::Traceability& trace) {
    std::vector<Plot> plots;
    if (!result.measurement || !trace.summary) return plots;
    // Left empty when there are no limits, so SamplesPlot can tell a missing limit from a limit of
    // 0.
    std::optional<double> maxOffset;
    if (result.limits) maxOffset = result.limits->maxOffset;
    for (std::size_t c = 0; c < calibration::kOffsetChannels; ++c) {
        const calibration::ChannelResult& channel = result.measurement->channels[c];
        std::optional<double> expanded;
        if (channel.uncertainty) expanded = channel.uncertainty->expanded;
        plots.push_back(SamplesPlot(ChannelName(c) + " input: samples over the recording", *trace.summary, c,
                                    channel.mean, maxOffset));
        // The summary of an empty recording holds no channels, so this stands in and indexing past
        // the end is avoided.
        const calibration::ChannelSummary empty;
        plots.push_back(HistogramPlot(ChannelName(c) + " input: window histogram",
                                      c < trace.summary->channels.size() ? trace.summary->channels[c] : empty,
                                      channel.mean, expanded));
    }
    return plots;
}

}  // namespace

// page counts from 0: page 0 of two prints "page 1 of 2". The total is read at the time of the
// call, so the pages must be complete by then.
std::string CertificateContent::Footer(std::size_t page) const {
    return "Certificate No. " + number + " \xE2\x80\x94 page " + std::to_string(page + 1) + " of " +
           std::to_string(pages.size());
}

// Builds the number from the id alone, so the same id gives the same number each time. Its hex
// digits are kept in order, upper-cased and cut after sixteen, then set in groups of four:
// "3f2a-91bc" becomes "TC-3F2A-91BC".
std::string CertificateNumber(const std::string& calibrationId) {
    std::string digits;
    // Letters a to f count wherever they stand, so "cal-07" yields CA07. The casts to unsigned
    // char are needed because the <cctype> functions are undefined for negative values other than
    // EOF.
    for (char c : calibrationId)
        if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 16)
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (digits.empty()) return "TC-UNNUMBERED";
    std::string number = "TC";
    // substr stops at the end of the text, so the last group may be shorter: six digits give
    // "TC-3F2A-91".
    for (std::size_t i = 0; i < digits.size(); i += 4) number += "-" + digits.substr(i, 4);
    return number;
}

CertificateContent BuildCertificate(const calibration::CalibrationResult& result, const Issuer& issuer) {
    // A result without traceability gets a default one, so its procedure, reference and conditions
    // print as dashes and the rule as simple.
    const calibration::Traceability trace = result.traceability.value_or(calibration::Traceability{});
    CertificateContent content;
    content.number = CertificateNumber(result.calibrationId);
    content.title = "Calibration certificate";
    content.subtitle = "DC offset of the analogue inputs";
    // With no name given, blank lines are printed for a signature and date by hand.
    content.authorisation = issuer.authorisedBy.empty()
                                ? "Authorised by: ______________________________   Date: ______________"
                                : "Authorised by: " + issuer.authorisedBy;
    // The first page holds what identifies and judges the calibration, the second the budget and
    // plots behind it.
    Page first;
    first.sections = {IssuerSection(result, issuer), UnitSection(result.unit), CalibrationSection(result, trace),
                      ReferenceSection(trace),
                      {"Performed by", {{"Operator", OrNone(result.operatorName)}}}};
    first.tables = {ResultsTable(result, trace)};
    first.statements = {
        "The results relate only to the unit calibrated.",
        "The expanded uncertainty U is the combined standard uncertainty u multiplied by the coverage factor k; "
        "for k = 2 and a normal distribution the interval offset \xC2\xB1 U holds the value with a probability "
        "of about 95 %. It is evaluated after JCGM 100:2008 (GUM).",
        "This certificate shall not be reproduced other than in full."};
    // Set on the first page only, the one that carries the results and statements.
    first.authorisation = true;
    Page second;
    second.tables = {BudgetTable(result)};
    second.plots = Plots(result, trace);
    // The pages are copied in, so later changes to first or second would not reach the
    // certificate.
    content.pages = {first, second};
    return content;
}

}  // namespace certificate
