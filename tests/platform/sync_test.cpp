/*
 * Checks threads, events, waits, the per-thread last error and the critical section against each
 * other. The tests start a body on a Thread, exchange signals through manual-reset events and join
 * before reading results or letting captured locals go. Waits that should succeed use a long bound
 * and normally end at once, while expected timeouts use zero or a sped-up clock. A failing ASSERT
 * leaves the test early, so what bodies capture by reference matters whenever a test is changed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/sync.h"
#include "tests/support/capture.h"

namespace {

using namespace std::chrono_literals;
using platform::Dword;
using platform::Event;
using platform::Thread;
using Wall = std::chrono::steady_clock;

// A bound for waits that end as soon as the code under test works; reached only when it does not.
// The clock runs at the real rate here (but where a test says otherwise): a real minute.
constexpr Dword kLongWait = 60000;

// The two events force the order: the worker stores 77 before the main thread checks its 1234, and
// the main thread stores 5555 before the worker reads its value back. The worker's wait in between
// must leave its 77 alone too.
TEST(LastError, IsKeptPerThread) {
    Event workerSet, mainSet;
    std::atomic<Dword> workerSees{0};
    Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        platform::SetLastError(77);
        workerSet.Set();
        mainSet.Wait(kLongWait);
        workerSees = platform::GetLastError();
        return 0u;
    }));
    platform::SetLastError(1234);
    ASSERT_EQ(workerSet.Wait(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(platform::GetLastError(), 1234u);  // untouched by the worker's SetLastError
    platform::SetLastError(5555);
    mainSet.Set();
    ASSERT_EQ(worker.Join(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(workerSees.load(), 77u);  // untouched by ours
}

TEST(Event, IsManualResetAndStartsClear) {
    Event event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(event.Wait(0), platform::kWaitTimeout);
    event.Set();
    EXPECT_EQ(event.Wait(0), platform::kWaitObject0);
    EXPECT_EQ(platform::WaitForEvent(&event, 0), platform::kWaitObject0);  // waits do not clear it
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(platform::WaitForEvent(&event, 0), platform::kWaitTimeout);
}

// The setter may run before or after the wait begins; as the event stays set, neither order can
// lose the signal.
TEST(Event, SetOnAnotherThreadEndsTheWait) {
    Event event;
    Thread setter;
    ASSERT_TRUE(setter.Start([&] {
        event.Set();
        return 0u;
    }));
    EXPECT_EQ(event.Wait(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(setter.Join(kLongWait), platform::kWaitObject0);
}

TEST(Event, WaitOnAMissingEventFailsLikeAClosedHandle) {
    platform::SetLastError(0);
    EXPECT_EQ(platform::WaitForEvent(nullptr, 0), platform::kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
}

TEST(WaitForAnyEvent, GivesTheLowestSetIndex) {
    Event a, b, c;
    Event* all[] = {&a, &b, &c};
    EXPECT_EQ(platform::WaitForAnyEvent(all, 3, 0), platform::kWaitTimeout);
    c.Set();
    // The result encodes the array position as an offset from kWaitObject0, so c, the third entry,
    // gives + 2. Once b is set too, the lower position wins although c was set earlier.
    EXPECT_EQ(platform::WaitForAnyEvent(all, 3, 0), platform::kWaitObject0 + 2);
    b.Set();
    EXPECT_EQ(platform::WaitForAnyEvent(all, 3, kLongWait), platform::kWaitObject0 + 1);
    EXPECT_TRUE(c.IsSet());  // nothing is consumed
}

TEST(WaitForAnyEvent, WakesWhenAnotherThreadSetsOne) {
    Event a, b;
    Event* all[] = {&a, &b};
    Thread setter;
    ASSERT_TRUE(setter.Start([&] {
        b.Set();
        return 0u;
    }));
    EXPECT_EQ(platform::WaitForAnyEvent(all, 2, kLongWait), platform::kWaitObject0 + 1);
    EXPECT_EQ(setter.Join(kLongWait), platform::kWaitObject0);
}

TEST(WaitForAnyEvent, RefusesMissingEvents) {
    Event a;
    // One null entry makes the whole call fail, even though the other event is valid. A count of 0
    // fails as well, instead of timing out.
    Event* withHole[] = {&a, nullptr};
    platform::SetLastError(0);
    EXPECT_EQ(platform::WaitForAnyEvent(withHole, 2, 0), platform::kWaitFailed);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    EXPECT_EQ(platform::WaitForAnyEvent(withHole, 0, 0), platform::kWaitFailed);
}

// Every kind of wait times out after its time on the platform clock: at rate 1000 a 5000 ms
// timeout passes at least 5000 platform milliseconds, in far less than 5000 ms of wall time.
TEST(Waits, TimeOutOnThePlatformClock) {
    // Neither is set while the timeouts are measured, so each wait can only end by its time
    // running out.
    Event never, alsoNever;
    Event* both[] = {&never, &alsoNever};
    Thread blocked;
    // Waits without limit on never, which gives Thread::Join a running thread to time out on.
    ASSERT_TRUE(blocked.Start([&] { return never.Wait(platform::kInfinite); }));
    const struct {
        const char* name;
        std::function<Dword(Dword)> wait;
    } waits[] = {
        {"Event::Wait", [&](Dword ms) { return never.Wait(ms); }},
        {"WaitForEvent", [&](Dword ms) { return platform::WaitForEvent(&never, ms); }},
        {"WaitForAnyEvent", [&](Dword ms) { return platform::WaitForAnyEvent(both, 2, ms); }},
        {"Thread::Join", [&](Dword ms) { return blocked.Join(ms); }},
    };
    {
        // Lives only in this block, so the old rate is back for the final join. At rate 1000 the
        // 5000 ms take about 5 ms of wall time.
        testsupport::FastClock fast(1000.0);
        for (const auto& w : waits) {
            const auto wallStart = Wall::now();
            const std::uint32_t tickStart = platform::GetTickCount();
            EXPECT_EQ(w.wait(5000), platform::kWaitTimeout) << w.name;
            const auto wall = Wall::now() - wallStart;
            EXPECT_GE(platform::GetTickCount() - tickStart, 5000u) << w.name;
            EXPECT_LT(wall, 5000ms) << w.name;
        }
    }
    // Lets the blocked thread finish; it uses never by reference and so must end before the locals
    // do.
    never.Set();
    EXPECT_EQ(blocked.Join(kLongWait), platform::kWaitObject0);
}

TEST(Thread, JoinGivesTheBodysExitCode) {
    Thread thread;
    EXPECT_FALSE(thread.Started());
    // There is no thread to wait for yet, which is a failure and not a timeout.
    EXPECT_EQ(thread.Join(0), platform::kWaitFailed);
    ASSERT_TRUE(thread.Start([] { return 42u; }));
    EXPECT_TRUE(thread.Started());
    ASSERT_EQ(thread.Join(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(thread.ExitCode(), 42u);
    EXPECT_EQ(thread.Join(0), platform::kWaitObject0);  // stays ended
    // A joined thread object can run another body.
    ASSERT_TRUE(thread.Start([] { return 7u; }));
    ASSERT_EQ(thread.Join(kLongWait), platform::kWaitObject0);
    EXPECT_EQ(thread.ExitCode(), 7u);
}

TEST(Thread, BodyIsReleasedBeforeJoinReturns) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    Thread thread;
    ASSERT_TRUE(thread.Start([held] { return static_cast<std::uint32_t>(*held); }));
    // Drops the test's own reference, leaving the one in the thread's body. If that body were
    // destroyed only after Join returned, watch might not have expired at the check below.
    held.reset();
    ASSERT_EQ(thread.Join(kLongWait), platform::kWaitObject0);
    EXPECT_TRUE(watch.expired());
}

TEST(Thread, DetachedAndAbandonedThreadsRunOnAndFreeTheirBody) {
    auto release = std::make_shared<Event>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    std::weak_ptr<Event> watch = release;
    // Captures shared pointers by value, because the threads outlive the Thread objects and need
    // the event and counter to stay alive on their own. The infinite wait ensures that both are
    // still running when those objects are destroyed.
    Thread::Body body = [release, finished] {
        release->Wait(platform::kInfinite);
        ++*finished;
        return 0u;
    };
    {
        Thread detached;
        ASSERT_TRUE(detached.Start(body));
        detached.Detach();
        Thread abandoned;
        ASSERT_TRUE(abandoned.Start(body));
    }  // both objects are gone while their threads still wait
    // The local copy of the body also holds the event; while it exists, watch could never expire.
    body = nullptr;
    release->Set();
    release.reset();
    // Needs both signs: a count of 2 shows that both threads ran on to the end of their wait, and
    // the expired pointer shows that both copies of the body were freed, which may happen a little
    // later.
    EXPECT_TRUE(
        testsupport::WaitPatiently([&] { return *finished == 2 && watch.expired(); }));
}

TEST(CriticalSection, ExcludesOtherThreads) {
    platform::CriticalSection section;
    long counter = 0;  // deliberately not atomic: the section alone protects it
    // Each thread gets a copy of this lambda, but the copies refer to the same section and
    // counter, so both threads must be joined before these go away.
    auto add = [&] {
        for (int i = 0; i < 20000; ++i) {
            std::lock_guard<platform::CriticalSection> lock(section);
            ++counter;
        }
        return 0u;
    };
    Thread first, second;
    ASSERT_TRUE(first.Start(add));
    ASSERT_TRUE(second.Start(add));
    ASSERT_EQ(first.Join(kLongWait), platform::kWaitObject0);
    ASSERT_EQ(second.Join(kLongWait), platform::kWaitObject0);
    // Two threads of 20000 steps each; an increment lost to an overlap would leave less. Reading
    // without the lock is fine because both joins have succeeded.
    EXPECT_EQ(counter, 40000);
}

}  // namespace
