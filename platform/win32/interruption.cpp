#include "platform/interruption.h"

#include <atomic>
#include <csignal>

#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// The numbers a POSIX shell would report for the same requests.
constexpr int kInterrupt = 2;
constexpr int kBreak = 21;
constexpr int kHangUp = 1;

std::atomic<int> g_pending{0};

// Runs on a thread of its own; returning FALSE passes the event on to the default handler, which
// ends the process.
BOOL WINAPI NoteRequest(DWORD event) {
    const int signal = event == CTRL_C_EVENT ? kInterrupt : event == CTRL_BREAK_EVENT ? kBreak : kHangUp;
    int expected = 0;
    return g_pending.compare_exchange_strong(expected, signal) ? TRUE : FALSE;
}

// The C runtime's own signals (raise, abort's callers) are requests too. The runtime puts the
// default back before calling a handler, so a second one ends the program as it would have.
using SignalHandler = void (*)(int);
SignalHandler g_previousInterrupt = SIG_DFL;
SignalHandler g_previousTerminate = SIG_DFL;

void NoteSignal(int signal) {
    int expected = 0;
    g_pending.compare_exchange_strong(expected, signal);
}

}  // namespace

InterruptionHold::InterruptionHold() {
    g_pending.store(0);
    ::SetConsoleCtrlHandler(NoteRequest, TRUE);
    g_previousInterrupt = std::signal(SIGINT, NoteSignal);
    g_previousTerminate = std::signal(SIGTERM, NoteSignal);
}

InterruptionHold::~InterruptionHold() {
    std::signal(SIGTERM, g_previousTerminate == SIG_ERR ? SIG_DFL : g_previousTerminate);
    std::signal(SIGINT, g_previousInterrupt == SIG_ERR ? SIG_DFL : g_previousInterrupt);
    ::SetConsoleCtrlHandler(NoteRequest, FALSE);
    g_pending.store(0);
}

int InterruptionHold::Pending() { return g_pending.load(); }

}  // namespace platform
