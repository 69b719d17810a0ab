// Requests to end the program (Ctrl-C, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break
// and close events) taken as a note while the program changes a device, so that a change is never
// cut in half: the program looks at the note where it can stop cleanly. A second request while one
// is noted ends the program at once, as if nothing held it (an operator who insists).
#pragma once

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
    static int Pending();
};

}  // namespace platform
