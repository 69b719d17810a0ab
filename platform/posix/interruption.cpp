/*
 * While an InterruptionHold exists, the first SIGINT, SIGTERM or SIGHUP is only noted, and Pending
 * gives its number, or 0 for none. The destructor puts back the actions the constructor saved.
 * Both work on process-wide state, so holds must not overlap.
 */
#include "platform/interruption.h"

#include <signal.h>

#include <atomic>

namespace platform {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kHeldCount = static_cast<int>(sizeof kHeldSignals / sizeof kHeldSignals[0]);

std::atomic<int> g_pending{0};
struct sigaction g_previous[kHeldCount];
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

// A second request while one is noted: the default action, now.
void NoteRequest(int signal) {
    int expected = 0;
    if (g_pending.compare_exchange_strong(expected, signal)) return;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

InterruptionHold::InterruptionHold() {
    g_pending.store(0);
    struct sigaction action {};
    action.sa_handler = NoteRequest;
    sigemptyset(&action.sa_mask);
    // Each signal's former action lands under the same index from which the destructor restores
    // it.
    for (int i = 0; i < kHeldCount; ++i) ::sigaction(kHeldSignals[i], &action, &g_previous[i]);
}

InterruptionHold::~InterruptionHold() {
    for (int i = 0; i < kHeldCount; ++i) ::sigaction(kHeldSignals[i], &g_previous[i], nullptr);
    g_pending.store(0);
}

int InterruptionHold::Pending() { return g_pending.load(); }

}  // namespace platform
