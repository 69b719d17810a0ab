// OLE automation dates computed as oleaut32 does: whole days since 1899-12-30 in the integer part
// and the time of day as a fraction that, before that date, is added to the magnitude.
#include "platform/variant_time.h"

#include <cmath>
#include <ctime>

namespace platform {
namespace {

// The dates oleaut32 accepts, both bounds exclusive: the whole of 0100-01-01 (whose times lie
// between -657434 and -657435) to the end of 9999-12-31.
constexpr double kBeforeFirstDate = -657435.0;
constexpr double kAfterLastDate = 2958466.0;
constexpr std::int64_t kSecondsPerDay = 86400;
// oleaut32 adds this much to the time of day before rounding, so an exact half second that the
// double holds a hair below still rounds up.
constexpr double kRoundingNudge = 1e-11;

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
}

const std::int64_t kVariantEpoch = DaysFromCivil(1899, 12, 30);

}  // namespace

// oleaut32 rolls some out-of-range fields over (day 0, hour 24, February 30, month 0) and reads
// years below 100 as two-digit years, differently between versions. Our callers pass real dates,
// so this backend refuses such fields instead of guessing one version's rules.
bool SystemTimeToVariantTime(const SystemTime& time, double* variantTime) {
    if (time.year < 100 || time.year > 9999 || time.month < 1 || time.month > 12 ||
        time.day < 1 || time.day > DaysInMonth(time.year, time.month) || time.hour > 23 ||
        time.minute > 59 || time.second > 59)
        return false;
    const std::int64_t days = DaysFromCivil(time.year, time.month, time.day) - kVariantEpoch;
    const double fraction =
        static_cast<double>(time.hour * 3600 + time.minute * 60 + time.second) / kSecondsPerDay;
    *variantTime = days >= 0 ? static_cast<double>(days) + fraction
                             : static_cast<double>(days) - fraction;
    return true;
}

bool VariantTimeToSystemTime(double variantTime, SystemTime* time) {
    if (!(variantTime > kBeforeFirstDate && variantTime < kAfterLastDate)) return false;
    // The date is the integer part, whatever the sign; the time counts forward from its midnight.
    const double wholeDays = std::trunc(variantTime);
    std::int64_t days = static_cast<std::int64_t>(wholeDays);
    std::int64_t seconds = std::llround((std::fabs(variantTime - wholeDays) + kRoundingNudge) *
                                        static_cast<double>(kSecondsPerDay));
    if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight
        seconds -= kSecondsPerDay;
        ++days;
    }
    std::int64_t year;
    unsigned month, day;
    CivilFromDays(days + kVariantEpoch, &year, &month, &day);
    if (year > 9999) return false;
    time->year = static_cast<std::uint16_t>(year);
    time->month = static_cast<std::uint16_t>(month);
    time->day = static_cast<std::uint16_t>(day);
    // 1899-12-30 was a Saturday (6).
    time->dayOfWeek = static_cast<std::uint16_t>(((days % 7) + 7 + 6) % 7);
    time->hour = static_cast<std::uint16_t>(seconds / 3600);
    time->minute = static_cast<std::uint16_t>(seconds / 60 % 60);
    time->second = static_cast<std::uint16_t>(seconds % 60);
    time->milliseconds = 0;
    return true;
}

SystemTime GetLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    SystemTime time;
    time.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    time.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    time.day = static_cast<std::uint16_t>(local.tm_mday);
    time.hour = static_cast<std::uint16_t>(local.tm_hour);
    time.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second (60) has no place in SYSTEMTIME.
    time.second = static_cast<std::uint16_t>(local.tm_sec < 60 ? local.tm_sec : 59);
    time.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return time;
}

}  // namespace platform
