// Requests to end the program (Ctrl-C, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break
// and close events) taken as a note while the program changes a device, so that a change is never
// cut in half: the program looks at the note where it can stop cleanly. A second request while one
// is noted ends the program at once, as if nothing held it (an operator who insists), except while
// a FirmInterruptionHold is on: then every request waits for the step it protects to finish.
#pragma once

#include <cstddef>

namespace platform {

class InterruptionHold {
public:
    // Notes requests from now on.
    InterruptionHold();
    // Requests end the program again, as before the hold; a noted one is forgotten.
    ~InterruptionHold();
    InterruptionHold(const InterruptionHold&) = delete;
    InterruptionHold& operator=(const InterruptionHold&) = delete;

    // The noted request's signal number (SIGINT 2, SIGTERM 15, SIGHUP 1; Ctrl-Break 21), or 0.
    // Under a firm hold it stays the first request's.
    static int Pending();
};

// Holds every request, however many come, while a step that must not be cut runs (a store's two
// words, their read-back and the row that records them): the first is noted as under the plain
// hold, and each later one writes lineForRepeats and a newline to stderr (e.g. "trevalon-cal:
// finishing the store, about 3 s"), so an insisting operator learns why nothing happens. When the
// firm hold ends, the plain hold's rule is back: the next request ends the program at once. A
// request the program cannot catch (SIGKILL, the task manager's End task) still ends it.
//
// Lives inside an InterruptionHold (the reference says which), one at a time, and is made and
// ended on one thread. The line is copied (at most kLineCapacity - 1 bytes of it) while no
// repeat can be writing the buffer it goes to: the handler writes a fixed, finished copy.
//
// Windows: a console close ends the process as soon as its handler returns, so a close that comes
// during any hold is answered only when the hold ends (the system itself ends the process some
// seconds after the close, whatever the handler does).
class FirmInterruptionHold {
public:
    static constexpr std::size_t kLineCapacity = 256;

    FirmInterruptionHold(const InterruptionHold& hold, const char* lineForRepeats);
    ~FirmInterruptionHold();
    FirmInterruptionHold(const FirmInterruptionHold&) = delete;
    FirmInterruptionHold& operator=(const FirmInterruptionHold&) = delete;
};

}  // namespace platform
