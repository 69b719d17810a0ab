#include "platform/interruption.h"

#include <atomic>
#include <csignal>

#include "platform/common/repeat_line.h"
#include "platform/sync.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// The numbers a POSIX shell would report for the same requests.
constexpr int kInterrupt = 2;
constexpr int kBreak = 21;
constexpr int kHangUp = 1;

// A close, log-off or shut-down ends the process when its handler returns; the handler waits for
// the hold to end, at most this long (Windows itself ends the process some 5 s after a close).
constexpr Dword kCloseAnswerBoundMs = 20000;

std::atomic<int> g_pending{0};
std::atomic<bool> g_firm{false};

// Set while no hold is on. Made once and never freed: the console's handler thread may still wait
// on it while the process exits.
Event& HoldEnded() {
    static Event* const ended = [] {
        auto* event = new Event();
        event->Set();
        return event;
    }();
    return *ended;
}

void WriteToStandardError(const char* text, std::size_t length) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(error, text, static_cast<DWORD>(length), &written, nullptr);
}

// A request after the first: answered on stderr under a firm hold (true), otherwise left to end
// the program (false).
bool HoldRepeat() {
    if (!g_firm.load()) return false;
    repeat_line::WriteWith(WriteToStandardError);
    return true;
}

bool IsClosing(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs on a thread of its own; returning FALSE passes the event on to the default handler, which
// ends the process.
BOOL WINAPI NoteRequest(DWORD event) {
    const int signal = event == CTRL_C_EVENT ? kInterrupt : event == CTRL_BREAK_EVENT ? kBreak : kHangUp;
    int expected = 0;
    const bool first = g_pending.compare_exchange_strong(expected, signal);
    if (!first && !HoldRepeat()) return FALSE;
    if (IsClosing(event)) HoldEnded().Wait(kCloseAnswerBoundMs);
    return TRUE;
}

// The C runtime's own signals (raise, abort's callers) are requests too. The runtime puts the
// default back before calling a handler, so the handler installs itself again while the request
// is held, and leaves the default in place for one that is to end the program.
using SignalHandler = void (*)(int);
SignalHandler g_previousInterrupt = SIG_DFL;
SignalHandler g_previousTerminate = SIG_DFL;

void NoteSignal(int signal) {
    int expected = 0;
    if (g_pending.compare_exchange_strong(expected, signal) || HoldRepeat()) {
        std::signal(signal, NoteSignal);
        return;
    }
    std::raise(signal);
}

}  // namespace

InterruptionHold::InterruptionHold() {
    g_pending.store(0);
    HoldEnded().Reset();
    ::SetConsoleCtrlHandler(NoteRequest, TRUE);
    g_previousInterrupt = std::signal(SIGINT, NoteSignal);
    g_previousTerminate = std::signal(SIGTERM, NoteSignal);
}

InterruptionHold::~InterruptionHold() {
    std::signal(SIGTERM, g_previousTerminate == SIG_ERR ? SIG_DFL : g_previousTerminate);
    std::signal(SIGINT, g_previousInterrupt == SIG_ERR ? SIG_DFL : g_previousInterrupt);
    ::SetConsoleCtrlHandler(NoteRequest, FALSE);
    g_pending.store(0);
    HoldEnded().Set();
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
