// OLE automation dates: days since 1899-12-30 as a double, the time of day as the fraction (for
// dates before 1899-12-30 the fraction still counts forward from midnight: -1.25 is 1899-12-29
// 06:00). On Windows these are oleaut32's SystemTimeToVariantTime and VariantTimeToSystemTime; the
// POSIX backend computes the same values.
#pragma once

#include <cstdint>

namespace platform {

// The layout of SYSTEMTIME.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// Milliseconds are ignored, as Windows does. false for a date it cannot convert.
bool SystemTimeToVariantTime(const SystemTime& time, double* variantTime);
// Rounds to the nearest second and fills dayOfWeek; milliseconds come back 0.
bool VariantTimeToSystemTime(double variantTime, SystemTime* time);

SystemTime GetLocalTime();

}  // namespace platform
