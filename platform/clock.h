// The one clock of the system. Every sleep, wait and tick count goes through it, so that the
// device's timing rules (200 ms, 1 s, 10 s ...) are written once in milliseconds and tests can run
// them at an accelerated rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds on the platform clock since an arbitrary start; wraps at 2^32 like GetTickCount.
std::uint32_t GetTickCount();

// Sleeps for ms milliseconds of the platform clock. Sleep(0) gives up the rest of the time slice.
void Sleep(std::uint32_t ms);

// Lets other threads run (a short sleep on the platform clock's terms).
// (The parentheses keep winnt.h's YieldProcessor() macro from rewriting the declaration in files
// that include windows.h first.)
void(YieldProcessor)();

// How many platform milliseconds pass per wall-clock millisecond: 1.0 in production; tests set,
// say, 100.0 to run a 10 s timeout in 100 ms. The tick count stays monotonic across changes.
void SetClockRate(double rate);
double GetClockRate();

// The wall-clock duration of ms platform milliseconds at the current rate (for backends).
std::chrono::microseconds ToWallDuration(std::uint32_t ms);

// The platform clock in fractional milliseconds, on the count GetTickCount gives (not wrapped), and
// the wall-clock duration of a fractional span of it: for timelines finer than a millisecond.
double GetPreciseTickCount();
std::chrono::nanoseconds ToWallDurationPrecise(double ms);

}  // namespace platform
