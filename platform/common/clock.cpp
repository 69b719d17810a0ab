// The platform clock: steady wall time scaled by a rate. A rate change rebases the clock at the
// current tick count, so the count never jumps backwards.
#include "platform/clock.h"

#include <cmath>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace platform {
namespace {

using WallClock = std::chrono::steady_clock;

struct ClockState {
    std::mutex mutex;
    WallClock::time_point baseWall = WallClock::now();
    double baseTicks = 0.0;  // platform milliseconds at baseWall
    double rate = 1.0;
};

void RenewInForkedChild();

// Built on first use: other static initialisers may already ask for the time. Never destroyed:
// threads of a library may still ask while the process exits.
ClockState*& StateSlot() {
    static ClockState* state = [] {
        RunInForkedChildren(&RenewInForkedChild);
        return new ClockState;
    }();
    return state;
}

ClockState& State() { return *StateSlot(); }

// A thread of the parent may have held the lock at the fork: the child's clock goes on from the
// same base with a lock of its own.
void RenewInForkedChild() {
    const ClockState& old = *StateSlot();
    auto* renewed = new ClockState;
    renewed->baseWall = old.baseWall;
    renewed->baseTicks = old.baseTicks;
    renewed->rate = old.rate;
    StateSlot() = renewed;
}

double TicksAt(const ClockState& state, WallClock::time_point wall) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall - state.baseWall);
    return state.baseTicks + static_cast<double>(elapsed.count()) / 1e6 * state.rate;
}

}  // namespace

std::uint32_t GetTickCount() {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Through 64 bits, so the count wraps at 2^32 instead of saturating.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(TicksAt(state, WallClock::now())));
}

void Sleep(std::uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    const auto deadline = WallClock::now() + ToWallDuration(ms);
    // Some runtimes round short sleeps down to a bare yield (winpthreads below 1 ms), so sleep
    // again until the deadline has really passed: a Sleep never ends early.
    for (auto now = WallClock::now(); now < deadline; now = WallClock::now())
        std::this_thread::sleep_for(deadline - now);
}

void YieldProcessor() { Sleep(1); }

void SetClockRate(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return;
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto now = WallClock::now();
    state.baseTicks = TicksAt(state, now);
    state.baseWall = now;
    state.rate = rate;
}

double GetClockRate() {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.rate;
}

std::chrono::microseconds ToWallDuration(std::uint32_t ms) {
    // Rounded up: a wait on the platform clock must not end before its time.
    return std::chrono::microseconds(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(ms) * 1000.0 / GetClockRate())));
}

double GetPreciseTickCount() {
    ClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return TicksAt(state, WallClock::now());
}

std::chrono::nanoseconds ToWallDurationPrecise(double ms) {
    if (!(ms > 0.0)) return std::chrono::nanoseconds(0);
    // Rounded up, as ToWallDuration: a wait must not end before its time.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(ms * 1e6 / GetClockRate())));
}

}  // namespace platform
