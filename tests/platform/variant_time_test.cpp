/*
 * Checks the conversion between a calendar time split into fields and a day count held in a
 * double, where the whole part numbers days from 1899-12-30 and the fraction is the time of day.
 * Times are compared as text from Describe, so one comparison covers date, time, milliseconds and
 * weekday, and a failure prints both values. Tables drive the conversions and the rounding; the
 * remaining tests cover ignored milliseconds, refused input and the current local time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/variant_time.h"

namespace {

using platform::SystemTime;

// Leaves dayOfWeek at its initial value. The rounding test sets the converted weekday to 0 before
// comparing, so it relies on that initial value being 0.
SystemTime Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int milliseconds = 0) {
    SystemTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = static_cast<std::uint16_t>(hour);
    t.minute = static_cast<std::uint16_t>(minute);
    t.second = static_cast<std::uint16_t>(second);
    t.milliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

std::string Describe(const SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u (day %u)", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.milliseconds, t.dayOfWeek);
    return text;
}

// Both directions, against values of oleaut32's SystemTimeToVariantTime.
TEST(VariantTime, ConvertsDatesBothWays) {
    // A negative number is not read as a plain sum: the whole part picks the day and the size of
    // the fraction gives the time. So -1.25 is day -1, 1899-12-29, at a quarter of a day, 06:00,
    // and not 18:00 on the 28th.
    const struct {
        SystemTime time;
        double variant;
        int dayOfWeek;  // 0 = Sunday
    } cases[] = {
        {Make(1899, 12, 30), 0.0, 6},
        {Make(1899, 12, 29, 6, 0, 0), -1.25, 5},  // before the epoch the time still counts forward
        {Make(1899, 12, 28, 18, 0, 0), -2.75, 4},
        {Make(1900, 1, 1), 2.0, 1},
        {Make(2000, 2, 29, 12, 0, 0), 36585.5, 2},
        {Make(2015, 3, 7, 14, 5, 9), 42070.58690972222, 6},
        {Make(2100, 3, 1), 73110.0, 1},           // 2100 is no leap year
        {Make(9999, 12, 31, 23, 59, 59), 2958465.999988426, 5},
        {Make(100, 1, 1), -657434.0, 5},
    };
    for (const auto& c : cases) {
        // A start value that no row expects, so a call that reports success without storing a
        // result still fails the comparison.
        double variant = 12345.0;
        ASSERT_TRUE(platform::SystemTimeToVariantTime(c.time, &variant)) << Describe(c.time);
        EXPECT_NEAR(variant, c.variant, 1e-9) << Describe(c.time);

        SystemTime back;
        ASSERT_TRUE(platform::VariantTimeToSystemTime(c.variant, &back)) << c.variant;
        SystemTime expected = c.time;
        expected.dayOfWeek = static_cast<std::uint16_t>(c.dayOfWeek);
        EXPECT_EQ(Describe(back), Describe(expected)) << c.variant;
    }
}

TEST(VariantTime, IgnoresMillisecondsOnInput) {
    double withMs = 0, without = 0;
    ASSERT_TRUE(platform::SystemTimeToVariantTime(Make(2015, 3, 7, 14, 5, 9, 999), &withMs));
    ASSERT_TRUE(platform::SystemTimeToVariantTime(Make(2015, 3, 7, 14, 5, 9), &without));
    EXPECT_EQ(withMs, without);
}

TEST(VariantTime, RoundsToTheNearestSecond) {
    // One second as a fraction of a day, so 0.4 and 0.6 of it fall on either side of the rounding
    // point. In the negative row, subtracting makes the fraction larger and the time later:
    // 06:00:00.6 becomes 06:00:01.
    const double second = 1.0 / 86400.0;
    const struct {
        double variant;
        SystemTime time;
    } cases[] = {
        {0.5 + 0.4 * second, Make(1899, 12, 30, 12, 0, 0)},
        {0.5 + 0.6 * second, Make(1899, 12, 30, 12, 0, 1)},
        {2.0 - 0.2 * second, Make(1900, 1, 1, 0, 0, 0)},  // up into the next day
        {-1.25 - 0.6 * second, Make(1899, 12, 29, 6, 0, 1)},
        {-657434.5, Make(100, 1, 1, 12, 0, 0)},  // the first day's times lie below its number
    };
    for (const auto& c : cases) {
        SystemTime back;
        ASSERT_TRUE(platform::VariantTimeToSystemTime(c.variant, &back)) << c.variant;
        back.dayOfWeek = 0;
        EXPECT_EQ(Describe(back), Describe(c.time)) << c.variant;
    }
}

TEST(VariantTime, RefusesWhatItCannotConvert) {
    const SystemTime invalid[] = {Make(2015, 13, 7), Make(2015, 3, 32), Make(10000, 1, 1)};
    for (const auto& t : invalid) {
        double variant;
        EXPECT_FALSE(platform::SystemTimeToVariantTime(t, &variant)) << Describe(t);
    }
    SystemTime time;
    // 9999-12-31 is day 2958465, so this is the first whole number past the range. The last value,
    // 1e10, would not even fit a signed 32-bit day number.
    EXPECT_FALSE(platform::VariantTimeToSystemTime(2958466.0, &time));   // after 9999-12-31
    EXPECT_FALSE(platform::VariantTimeToSystemTime(-657435.0, &time));  // before 0100-01-01
    EXPECT_FALSE(platform::VariantTimeToSystemTime(1e10, &time));
}

TEST(VariantTime, LocalTimeIsAValidDateWithItsWeekday) {
    const SystemTime now = platform::GetLocalTime();
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 59);
    EXPECT_LE(now.milliseconds, 999);
    double variant;
    ASSERT_TRUE(platform::SystemTimeToVariantTime(now, &variant)) << Describe(now);
    SystemTime back;
    ASSERT_TRUE(platform::VariantTimeToSystemTime(variant, &back));
    // Milliseconds are ignored on input, so even 23:59:59.999 cannot round into the next day. The
    // double carries no weekday, so the one compared below is worked out from the day number.
    EXPECT_EQ(back.day, now.day);
    EXPECT_EQ(back.dayOfWeek, now.dayOfWeek);
}

}  // namespace
