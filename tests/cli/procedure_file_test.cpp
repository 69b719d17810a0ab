// The procedure file: both forms read to the same procedure, a limits file is still one, and
// what would loosen or blur a test is refused with the key that did it.
#include <gtest/gtest.h>

#include <ostream>

#include "cli/procedure_file.h"

namespace {

// Top-level keys must stay above the first [[reference]], since in TOML every key after that
// header belongs to the reference. The text mixes forms on purpose: trailing comments, escaped
// quotes, one bare date and one quoted, and a termination that only F-2 gives for itself.
constexpr const char* kToml = R"(# the line's procedure
procedure = "DC offset, Trevalon-200"   # its name
version = "3.1"
max_offset = 5000
max_std_dev = 100
rule = "guarded"
coverage_factor = 2.5
termination_uncertainty = 0.2
temperature = 23.0
humidity = 45
keep_recording = "/srv/recordings"

[[reference]]
id = "T-17"
description = "50 ohm termination \"A\""
due = 2027-06-30

[[reference]]
id = "F-2"
due = "2026-12-31"
termination_uncertainty = 0.5
)";

// Holds the same values as kToml, with the references as one array in place of repeated tables. A
// value changed here must change in kToml and in ExpectTheLinesProcedure too, as both texts go
// through the same checks.
constexpr const char* kJson = R"({"procedure": "DC offset, Trevalon-200", "version": "3.1", "max_offset": 5000,
  "max_std_dev": 100, "rule": "guarded", "coverage_factor": 2.5, "termination_uncertainty": 0.2,
  "temperature": 23.0, "humidity": 45, "keep_recording": "/srv/recordings",
  "references": [{"id": "T-17", "description": "50 ohm termination \"A\"", "due": "2027-06-30"},
                 {"id": "F-2", "due": "2026-12-31", "termination_uncertainty": 0.5}]})";

void ExpectTheLinesProcedure(const cal::Procedure& p) {
    EXPECT_EQ(p.name, "DC offset, Trevalon-200");
    EXPECT_EQ(p.version, "3.1");
    EXPECT_EQ(p.limits.maxOffset, 5000);
    EXPECT_EQ(p.limits.maxStandardDeviation, 100.0);
    EXPECT_EQ(p.rule, calibration::DecisionRule::kGuarded);
    EXPECT_EQ(p.coverageFactor, 2.5);
    EXPECT_EQ(p.termination, 0.2);
    EXPECT_EQ(p.conditions.temperature, 23.0);
    EXPECT_EQ(p.conditions.humidity, 45.0);
    EXPECT_EQ(p.keepRecording, "/srv/recordings");
    // Fatal, because the lines below index both references; with fewer than two they would read
    // past the end.
    ASSERT_EQ(p.references.size(), 2u);
    EXPECT_EQ(p.references[0].id, "T-17");
    EXPECT_EQ(p.references[0].description, "50 ohm termination \"A\"");
    EXPECT_EQ(p.references[0].dueDate, "2027-06-30");
    // Left unset rather than filled in with the procedure's 0.2, so a reference's own value can be
    // told from the fallback.
    EXPECT_FALSE(p.references[0].termination);
    EXPECT_EQ(p.references[1].dueDate, "2026-12-31");
    // A reference's own termination counts over the procedure's.
    EXPECT_EQ(p.Uncertainty(&p.references[1]).termination, 0.5);
    // T-17 gives no termination, so the procedure's 0.2 applies, where F-2's own 0.5 replaced it.
    EXPECT_EQ(p.Uncertainty(&p.references[0]).termination, 0.2);
    // Null stands for no reference chosen, and the procedure's coverage factor still comes
    // through.
    EXPECT_EQ(p.Uncertainty(nullptr).coverageFactor, 2.5);
}

TEST(ProcedureFile, TomlAndJsonReadToTheSameProcedure) {
    for (const char* text : {kToml, kJson}) {
        // Fresh for each text, so a key the JSON reading dropped cannot pass on a value left by
        // the TOML one.
        cal::Procedure procedure;
        std::string error;
        ASSERT_TRUE(cal::ParseProcedure(text, &procedure, &error)) << error;
        ExpectTheLinesProcedure(procedure);
    }
}

// One limit is enough for a valid file. The other checks pin what a procedure holds when its file
// leaves those keys out: the simple rule, factor 2.0, no termination and no references.
TEST(ProcedureFile, ALimitsFileIsAProcedureWithTodaysRule) {
    cal::Procedure procedure;
    std::string error;
    ASSERT_TRUE(cal::ParseProcedure("max_offset = 100\n", &procedure, &error)) << error;
    EXPECT_EQ(procedure.limits.maxOffset, 100);
    EXPECT_EQ(procedure.rule, calibration::DecisionRule::kSimple);
    EXPECT_EQ(procedure.coverageFactor, 2.0);
    EXPECT_FALSE(procedure.termination);
    EXPECT_TRUE(procedure.references.empty());
}

// The name becomes the test's suffix, so it must be unique in the list and hold only characters
// that GoogleTest accepts in test names.
struct RefusedCase {
    const char* name;
    const char* text;
    const char* reason;  // a part of the error
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase; without it a failure prints the struct's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class RefusedProcedure : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedProcedure, NamesTheReasonAndChangesNothing) {
    cal::Procedure procedure;
    // A marker that a refused text must leave in place. JsonKeyTwice puts it to the test: its
    // max_offset of 5 comes before the repeated rule, so a parser that stored keys as it read them
    // would leave 5 here, not 77.
    procedure.limits.maxOffset = 77;
    std::string error;
    EXPECT_FALSE(cal::ParseProcedure(GetParam().text, &procedure, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    EXPECT_EQ(procedure.limits.maxOffset, 77);
}

// ReferenceKeyTwice repeats a key inside one table, while ReferenceListedTwice repeats an id
// across two tables, where a second due is legal. TomlKeyTwice also pins the line number, counted
// from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedProcedure,
    ::testing::Values(
        RefusedCase{"Empty", "", "no keys"},
        RefusedCase{"CommentsOnly", "# max_offset = 10\n\n", "no keys"},
        RefusedCase{"EmptyJsonObject", " {}", "no keys"},
        RefusedCase{"TomlKeyTwice", "rule = \"simple\"\nrule = \"guarded\"\n", "line 2: rule: given twice"},
        RefusedCase{"JsonKeyTwice", R"({"rule": "guarded", "max_offset": 5, "rule": "simple"})", "rule: given twice"},
        RefusedCase{"ReferenceKeyTwice", "[[reference]]\nid = \"A\"\ndue = 2027-01-01\ndue = 2028-01-01\n",
                    "due: given twice"},
        RefusedCase{"UnknownRule", "rule = \"lenient\"\n", "\"simple\" or \"guarded\""},
        RefusedCase{"RuleNotAString", "rule = guarded\n", "rule"},
        RefusedCase{"ZeroCoverageFactor", "coverage_factor = 0\n", "coverage_factor"},
        RefusedCase{"NegativeTermination", R"({"termination_uncertainty": -1})", "termination_uncertainty"},
        RefusedCase{"HumidityOver100", "humidity = 120\n", "humidity"},
        RefusedCase{"UnknownKey", "max_ofset = 10\n", "max_ofset"},
        RefusedCase{"BadDueDate", "[[reference]]\nid = \"A\"\ndue = 2027-13-01\n", "reference.due"},
        RefusedCase{"ReferenceWithoutDueDate", "[[reference]]\nid = \"A\"\n", "without a due date"},
        RefusedCase{"ReferenceWithoutId", R"({"references": [{"due": "2027-01-01"}]})", "without an id"},
        RefusedCase{"ReferenceListedTwice",
                    "[[reference]]\nid = \"A\"\ndue = 2027-01-01\n[[reference]]\nid = \"A\"\ndue = 2028-01-01\n",
                    "listed twice"},
        RefusedCase{"UnterminatedString", "procedure = \"DC\n", "not a string"},
        RefusedCase{"JsonNestedValue", R"({"procedure": {"name": "x"}})", "procedure"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The day is passed in as text, so the result does not depend on the clock. The due date itself
// still allows storing: F-2 passes on 2026-12-31 and is refused on 2027-01-04.
TEST(ProcedureFile, AReferenceStoresUpToItsDueDateOnly) {
    cal::Procedure procedure;
    std::string error;
    ASSERT_TRUE(cal::ParseProcedure(kToml, &procedure, &error)) << error;
    std::string refusal;
    EXPECT_TRUE(cal::ReferenceAllowsStore(procedure, "T-17", "2027-06-30", &refusal));
    EXPECT_TRUE(cal::ReferenceAllowsStore(procedure, "F-2", "2026-12-31", &refusal));
    EXPECT_FALSE(cal::ReferenceAllowsStore(procedure, "F-2", "2027-01-04", &refusal));
    EXPECT_EQ(refusal, "reference F-2 is overdue since its due date 2026-12-31");
    // An id that is not listed is refused with a reason of its own, not treated as a reference
    // without a due date.
    EXPECT_FALSE(cal::ReferenceAllowsStore(procedure, "T-99", "2027-01-04", &refusal));
    EXPECT_EQ(refusal, "reference T-99 is not in the procedure's list");
}

}  // namespace
