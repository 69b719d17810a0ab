// The decision rules at their boundaries: a limit of 100 counts and U = 2.
#include <gtest/gtest.h>

#include <ostream>

#include "calibration/decision_rule.h"

namespace {

using calibration::Decision;
using calibration::DecisionRule;

// Each row gives a rule, a value and its expanded uncertainty, and the parameterised body asks for
// the decision against one fixed limit. Plain tests then cover what surrounds that decision: how a
// failed check overrides it for the channel, how rules are found by name, and how wide the guard
// band is.
struct DecisionCase {
    const char* name;
    DecisionRule rule;
    double value;
    double expanded;
    Decision decision;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecisionCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
class DecisionAtTheLimit : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionAtTheLimit, Decides) {
    const DecisionCase& c = GetParam();
    EXPECT_EQ(calibration::Decide(c.rule, c.value, c.expanded, 100.0), c.decision);
}

constexpr DecisionRule kSimple = DecisionRule::kSimple;
constexpr DecisionRule kGuarded = DecisionRule::kGuarded;
// The guarded rule looks at both ends of value ± U. For 98.5 they are 96.5 and 100.5, which
// straddle the limit, so the result is conditional. For 102 the lower end is exactly 100, still
// not outside, while 102.5 leaves 100.5 and fails. Negative values mirror this.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, DecisionAtTheLimit,
    ::testing::Values(DecisionCase{"SimpleAtTheLimitPasses", kSimple, 100.0, 2.0, Decision::kPass},
                      DecisionCase{"SimpleJustOutsideFails", kSimple, 100.5, 2.0, Decision::kFail},
                      DecisionCase{"SimpleNegativeAtTheLimitPasses", kSimple, -100.0, 2.0, Decision::kPass},
                      DecisionCase{"GuardedValuePlusUAtTheLimitPasses", kGuarded, 98.0, 2.0, Decision::kPass},
                      DecisionCase{"GuardedWellInsidePasses", kGuarded, -50.0, 2.0, Decision::kPass},
                      DecisionCase{"GuardedInsideByLessThanUIsConditional", kGuarded, 98.5, 2.0, Decision::kConditional},
                      DecisionCase{"GuardedNegativeInsideByLessThanU", kGuarded, -99.0, 2.0, Decision::kConditional},
                      DecisionCase{"GuardedAtTheLimitIsConditional", kGuarded, 100.0, 2.0, Decision::kConditional},
                      DecisionCase{"GuardedValueMinusUAtTheLimitIsConditional", kGuarded, 102.0, 2.0,
                                   Decision::kConditional},
                      DecisionCase{"GuardedValueMinusUOutsideFails", kGuarded, 102.5, 2.0, Decision::kFail},
                      DecisionCase{"GuardedNegativeOutsideFails", kGuarded, -103.0, 2.0, Decision::kFail},
                      DecisionCase{"GuardedWithoutUncertaintyIsSimple", kGuarded, 100.0, 0.0, Decision::kPass}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

TEST(DecisionRule, AFailedCheckFailsTheChannelUnderEitherRule) {
    // The second argument says whether the channel's other checks passed; false turns even a pass
    // into a fail.
    EXPECT_EQ(calibration::ChannelDecision(Decision::kPass, false), Decision::kFail);
    EXPECT_EQ(calibration::ChannelDecision(Decision::kConditional, false), Decision::kFail);
    EXPECT_EQ(calibration::ChannelDecision(Decision::kConditional, true), Decision::kConditional);
}

TEST(DecisionRule, NamesAndGuardBand) {
    EXPECT_EQ(calibration::DecisionRuleFromName("guarded"), kGuarded);
    EXPECT_EQ(calibration::DecisionRuleFromName("simple"), kSimple);
    // Names match by exact case, and an unknown one gives an empty result rather than a default
    // rule.
    EXPECT_FALSE(calibration::DecisionRuleFromName("Guarded"));
    EXPECT_STREQ(calibration::DecisionName(Decision::kConditional), "conditional");
    // The guard band is U itself under the guarded rule and 0 under the simple one, which ignores
    // U.
    EXPECT_EQ(calibration::GuardBand(kGuarded, 1.5), 1.5);
    EXPECT_EQ(calibration::GuardBand(kSimple, 1.5), 0.0);
}

}  // namespace
