// How an offset with its expanded uncertainty U is judged against its limit (|offset| <= limit):
//   simple   the value alone: PASS within the limit, FAIL outside it, whatever U (the rule the
//            dialog and trevalon-cal have always applied).
//   guarded  a guard band of U (ILAC-G8): PASS only when |value| + U is within the limit, FAIL
//            when |value| - U is outside it, otherwise conditional: the value lies within U of
//            the limit and cannot be said to be on either side. A conditional offset is not
//            stored, as a FAIL is not.
#pragma once

#include <optional>
#include <string>

namespace calibration {

enum class DecisionRule { kSimple, kGuarded };
enum class Decision { kPass, kFail, kConditional };

const char* DecisionRuleName(DecisionRule rule);  // "simple", "guarded"
std::optional<DecisionRule> DecisionRuleFromName(const std::string& name);
const char* DecisionName(Decision decision);  // "PASS", "FAIL", "conditional"

// The guard band the rule keeps inside the limit: U under guarded, 0 under simple.
double GuardBand(DecisionRule rule, double expanded);

// One value against a limit on its magnitude; both limits inclusive (a value exactly at the limit
// is within it).
Decision Decide(DecisionRule rule, double value, double expanded, double limit);

// A channel's decision: the offset's, unless another check failed (a failed check is a FAIL
// under either rule).
Decision ChannelDecision(Decision offsetDecision, bool otherChecksPassed);

}  // namespace calibration
