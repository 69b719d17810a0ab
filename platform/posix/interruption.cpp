#include "platform/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/common/repeat_line.h"

namespace platform {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kHeldCount = static_cast<int>(sizeof kHeldSignals / sizeof kHeldSignals[0]);

std::atomic<int> g_pending{0};
std::atomic<bool> g_firm{false};
struct sigaction g_previous[kHeldCount];
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void WriteToStandardError(const char* text, std::size_t length) {
    while (length != 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0) return;  // nowhere to say it; the request is held all the same
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The first request is noted; a second one, under a firm hold, is answered on stderr, and
// otherwise gets the default action, now.
void NoteRequest(int signal) {
    int expected = 0;
    if (g_pending.compare_exchange_strong(expected, signal)) return;
    if (g_firm.load()) {
        repeat_line::WriteWith(WriteToStandardError);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

InterruptionHold::InterruptionHold() {
    g_pending.store(0);
    struct sigaction action {};
    action.sa_handler = NoteRequest;
    // One handler at a time on a thread: a request that comes while another is handled waits.
    sigemptyset(&action.sa_mask);
    for (int held : kHeldSignals) sigaddset(&action.sa_mask, held);
    for (int i = 0; i < kHeldCount; ++i) ::sigaction(kHeldSignals[i], &action, &g_previous[i]);
}

InterruptionHold::~InterruptionHold() {
    for (int i = 0; i < kHeldCount; ++i) ::sigaction(kHeldSignals[i], &g_previous[i], nullptr);
    g_pending.store(0);
}

int InterruptionHold::Pending() { return g_pending.load(); }

FirmInterruptionHold::FirmInterruptionHold(const InterruptionHold&, const char* lineForRepeats) {
    repeat_line::Publish(lineForRepeats);
    g_firm.store(true);
}

FirmInterruptionHold::~FirmInterruptionHold() {
    g_firm.store(false);
    repeat_line::Withdraw();
}

}  // namespace platform
