// OLE automation dates from oleaut32, local time from the system.
#include "platform/variant_time.h"

#include "platform/win32/windows_api.h"

#include <oleauto.h>

namespace platform {
namespace {

SYSTEMTIME ToNative(const SystemTime& time) {
    // Starts uninitialised, so all eight members must be assigned below.
    SYSTEMTIME native;
    native.wYear = time.year;
    native.wMonth = time.month;
    native.wDayOfWeek = time.dayOfWeek;
    native.wDay = time.day;
    native.wHour = time.hour;
    native.wMinute = time.minute;
    native.wSecond = time.second;
    native.wMilliseconds = time.milliseconds;
    return native;
}

SystemTime FromNative(const SYSTEMTIME& native) {
    SystemTime time;
    time.year = native.wYear;
    time.month = native.wMonth;
    time.dayOfWeek = native.wDayOfWeek;
    time.day = native.wDay;
    time.hour = native.wHour;
    time.minute = native.wMinute;
    time.second = native.wSecond;
    time.milliseconds = native.wMilliseconds;
    return time;
}

}  // namespace

// Returns false when the system can't express the time as an automation date, which counts days
// from 30 December 1899 with the time of day as the fraction: noon on 1 January 1900 is 2.5.
bool SystemTimeToVariantTime(const SystemTime& time, double* variantTime) {
    SYSTEMTIME native = ToNative(time);
    return ::SystemTimeToVariantTime(&native, variantTime) != FALSE;
}

// The result goes through a local, so *time keeps its old content when the conversion fails.
bool VariantTimeToSystemTime(double variantTime, SystemTime* time) {
    SYSTEMTIME native;
    if (!::VariantTimeToSystemTime(variantTime, &native)) return false;
    *time = FromNative(native);
    return true;
}

SystemTime GetLocalTime() {
    SYSTEMTIME native;
    ::GetLocalTime(&native);
    // Local time as the system's time zone settings have it, not UTC.
    return FromNative(native);
}

}  // namespace platform
