/*
 * Judges a magnitude against a limit with a band on either side of it, then lets a channel's other
 * checks override the answer. The rule acts only through the band's width, so both rules share one
 * comparison.
 */
#include "calibration/decision_rule.h"

#include <cmath>

namespace calibration {

const char* DecisionRuleName(DecisionRule rule) { return rule == DecisionRule::kGuarded ? "guarded" : "simple"; }

std::optional<DecisionRule> DecisionRuleFromName(const std::string& name) {
    if (name == "simple") return DecisionRule::kSimple;
    if (name == "guarded") return DecisionRule::kGuarded;
    return std::nullopt;
}

const char* DecisionName(Decision decision) {
    switch (decision) {
    case Decision::kPass: return "PASS";
    case Decision::kFail: return "FAIL";
    case Decision::kConditional: return "conditional";
    }
    return "FAIL";
}

double GuardBand(DecisionRule rule, double expanded) {
    return rule == DecisionRule::kGuarded ? std::abs(expanded) : 0.0;
}

Decision Decide(DecisionRule rule, double value, double expanded, double limit) {
    const double magnitude = std::abs(value);
    const double band = GuardBand(rule, expanded);
    if (magnitude + band <= limit) return Decision::kPass;
    if (magnitude - band > limit) return Decision::kFail;
    // Limit 100, value 97, U 5: 102 is over the limit but 92 is not, so guarded gives conditional;
    // simple has band 0 and passes it.
    return Decision::kConditional;
}

Decision ChannelDecision(Decision offsetDecision, bool otherChecksPassed) {
    // A failed check overrides a conditional offset too.
    return otherChecksPassed ? offsetDecision : Decision::kFail;
}

}  // namespace calibration
