#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "tests/support/capture.h"

namespace {

using namespace std::chrono_literals;
using Wall = std::chrono::steady_clock;

// A minute of the platform clock in 10 ms: far from the minute it takes unaccelerated, however
// busy the machine.
TEST(Clock, AcceleratedSleepTakesAFractionOfTheWallTime) {
    testsupport::FastClock fast(6000.0);
    const auto wallStart = Wall::now();
    const std::uint32_t tickStart = platform::GetTickCount();
    platform::Sleep(60000);
    const auto wall = Wall::now() - wallStart;
    EXPECT_GE(platform::GetTickCount() - tickStart, 60000u);
    EXPECT_GE(wall, 10ms);
    EXPECT_LT(wall, 60000ms);  // what the same sleep takes unaccelerated
}

TEST(Clock, TickCountNeverGoesBackWhenTheRateChanges) {
    testsupport::FastClock restore(1.0);
    std::uint32_t last = platform::GetTickCount();
    // A fast rate piles up ticks; a slow rate after it must continue from there, not recompute
    // the whole time at the slow rate.
    for (double rate : {1000.0, 0.5, 250.0, 1.0}) {
        platform::SetClockRate(rate);
        EXPECT_EQ(platform::GetClockRate(), rate);
        const std::uint32_t before = platform::GetTickCount();
        EXPECT_LT(before - last, 0x80000000u) << "went back at rate " << rate;
        platform::Sleep(20);
        last = platform::GetTickCount();
        EXPECT_GE(last - before, 20u) << "at rate " << rate;
    }
}

TEST(Clock, WallDurationIsRoundedUpSoWaitsNeverEndEarly) {
    testsupport::FastClock restore(1.0);
    struct Case {
        double rate;
        std::uint32_t ms;
        std::chrono::microseconds wall;
    } cases[] = {
        {1.0, 1000, 1000000us}, {100.0, 1000, 10000us}, {100.0, 1, 10us},
        {3.0, 1, 334us},        {0.5, 10, 20000us},     {1.0, 0, 0us},
    };
    for (const Case& c : cases) {
        platform::SetClockRate(c.rate);
        EXPECT_EQ(platform::ToWallDuration(c.ms), c.wall) << c.ms << " ms at rate " << c.rate;
    }
}

}  // namespace
