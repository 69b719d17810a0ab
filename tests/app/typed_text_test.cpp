// What the dialog makes of typed and pasted text, case by case.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "app/typed_text.h"

namespace {

// Table rows hold the text parsers to exact results: each row goes through its suite's one
// parameterised body, which makes a single parser call and compares the answer with the row's
// value. Offsets and levels follow opposite rules, since an offset takes a leading number and is 0
// without one, while a level needs the whole text or has no value. Field splitting is checked
// directly, without a table.
struct OffsetCase {
    const char* text;
    std::int32_t value;
};

class OffsetText : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetText, ReadsLikeAtolButSaturates) {
    EXPECT_EQ(brindle::ParseOffsetText(GetParam().text), GetParam().value);
}

// 4294968530 is 2^32 + 1234, so a reading that wrapped to 32 bits would give 1234 here instead of
// the maximum. "- 5" is 0 because the blank after the sign ends the number before any digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetText,
    ::testing::Values(OffsetCase{"12abc", 12}, OffsetCase{"", 0}, OffsetCase{"abc", 0},
                      OffsetCase{" \t-42", -42}, OffsetCase{"+7", 7}, OffsetCase{"- 5", 0},
                      OffsetCase{"2147483647", 2147483647},
                      OffsetCase{"2147483648", std::numeric_limits<std::int32_t>::max()},
                      OffsetCase{"4294968530", std::numeric_limits<std::int32_t>::max()},
                      OffsetCase{"-2147483648", std::numeric_limits<std::int32_t>::min()},
                      OffsetCase{"-99999999999999999999", std::numeric_limits<std::int32_t>::min()}));

// localeDecimal is accepted besides the point, not instead of it. An empty value means the text is
// no level.
struct LevelCase {
    const char* text;
    const char* localeDecimal;
    std::optional<float> value;
};

class LevelText : public ::testing::TestWithParam<LevelCase> {};

// A level is the whole text or nothing: never its numeric prefix, so a text with a separator the
// reading does not know is no level at all (not 500, which would pass).
TEST_P(LevelText, IsTheWholeTextInEitherReading) {
    // An empty optional differs from one holding 0, so "1e-999" must give a real 0.0f and not just
    // nothing.
    EXPECT_EQ(brindle::ParseLevelText(GetParam().text, GetParam().localeDecimal), GetParam().value)
        << GetParam().text << " with " << GetParam().localeDecimal;
}

constexpr std::nullopt_t kNone = std::nullopt;

// 3.5e38 fits a double but exceeds the largest float, about 3.4028e38, so the limit has to be
// applied at float's range.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelText,
    ::testing::Values(LevelCase{"500,3", ",", 500.3f}, LevelCase{"500.3", ",", 500.3f},
                      LevelCase{"500,3", ".", kNone}, LevelCase{" 500.2\t", ".", 500.2f},
                      LevelCase{"1,000.5", ",", kNone}, LevelCase{"500.2 mV", ".", kNone},
                      LevelCase{"500.", ",", 500.0f}, LevelCase{",5", ",", 0.5f},
                      LevelCase{"", ".", kNone}, LevelCase{".5", ".", 0.5f}, LevelCase{".", ".", kNone},
                      LevelCase{"-2.5e2", ".", -250.0f}, LevelCase{"-2,5e2", ",", -250.0f},
                      LevelCase{"+7", ".", 7.0f}, LevelCase{"1e", ".", kNone},
                      LevelCase{"1e+", ".", kNone}, LevelCase{"0x1F4", ".", kNone},
                      LevelCase{"inf", ".", kNone}, LevelCase{"nan", ".", kNone},
                      LevelCase{"1e999", ".", std::numeric_limits<float>::max()},
                      LevelCase{"-1e999", ".", -std::numeric_limits<float>::max()},
                      LevelCase{"1e-999", ".", 0.0f},
                      LevelCase{"3.5e38", ".", std::numeric_limits<float>::max()}));

TEST(Fields, AreTheFirstRunsOfNonBlanksWhateverSeparatesThem) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(brindle::SplitFields("a\tb\r\n c\v\fd", 16), (Fields{"a", "b", "c", "d"}));
    // The second argument caps the number of fields: c and d are dropped, not joined to b.
    EXPECT_EQ(brindle::SplitFields("a b c d", 2), (Fields{"a", "b"}));
    EXPECT_EQ(brindle::SplitFields("   ", 16), Fields{});
}

}  // namespace
