#include "platform/interruption.h"

#include <atomic>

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

}  // namespace

InterruptionHold::InterruptionHold() {
    g_pending.store(0);
    ::SetConsoleCtrlHandler(NoteRequest, TRUE);
}

InterruptionHold::~InterruptionHold() {
    ::SetConsoleCtrlHandler(NoteRequest, FALSE);
    g_pending.store(0);
}

int InterruptionHold::Pending() { return g_pending.load(); }

}  // namespace platform
