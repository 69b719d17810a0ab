/*
 * Converts outcomes and verdicts to text and back, works out from stored fields whether a
 * measurement passed or a store stopped midway, and makes and checks calibration ids. Outcome
 * names go both ways through one table, so what one function writes the other reads back. Verdict
 * names are spelled out in two functions that have to change together.
 */
#include "calibration/calibration_result.h"

#include <cstdio>
#include <random>

namespace calibration {
namespace {

struct OutcomeText {
    Outcome outcome;
    const char* name;
};
constexpr OutcomeText kOutcomes[] = {
    {Outcome::kMeasured, "measured"},       {Outcome::kStored, "stored"},
    {Outcome::kFailed, "failed"},           {Outcome::kInterrupted, "interrupted"},
    {Outcome::kInProgress, "in progress"},
};

}  // namespace

const char* OutcomeName(Outcome outcome) {
    for (const OutcomeText& entry : kOutcomes)
        if (entry.outcome == outcome) return entry.name;
    // Reached only by a value without a table row: it would be shown as "failed" and read back as
    // kFailed.
    return "failed";
}

std::optional<Outcome> OutcomeFromName(const std::string& name) {
    for (const OutcomeText& entry : kOutcomes)
        if (name == entry.name) return entry.outcome;
    return std::nullopt;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::kPass:
        return "PASS";
    case Verdict::kFail:
        return "FAIL";
    case Verdict::kNotJudged:
        break;
    }
    return "";
}

std::optional<Verdict> VerdictFromName(const std::string& name) {
    if (name == "PASS") return Verdict::kPass;
    if (name == "FAIL") return Verdict::kFail;
    // Empty text is a verdict here, the one VerdictName gives for kNotJudged; "pass" in lower case
    // gives nothing.
    if (name.empty()) return Verdict::kNotJudged;
    return std::nullopt;
}

// A channel not judged counts against passing, so a default-constructed result does not pass.
bool MeasurementResult::Passed() const {
    for (const ChannelResult& channel : channels)
        if (channel.verdict != Verdict::kPass) return false;
    return true;
}

// With an intent recorded and outcome kInProgress, written {true, false} gives true, while {false,
// false} and {true, true} give false.
bool CalibrationResult::HalfWritten() const {
    if (!intended) return false;
    bool any = false;
    bool all = true;
    for (bool word : written) {
        any = any || word;
        all = all && word;
    }
    return outcome != Outcome::kStored && any && !all;
}

std::string NewCalibrationId() {
    std::random_device source;
    unsigned char bytes[16];
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(source() & 0xFF);
    // Keeps the low four random bits: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool IsCalibrationId(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace calibration
