// What trevalon-cal's exit status means (its --help and the README list the same).
#pragma once

namespace cal {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitUsage = 2,           // unknown command, missing or malformed argument
    kExitNoDevice = 3,        // no Trevalon-200, or no sound device of it, or it stopped answering
    kExitRecordingFailed = 4, // the audio driver did not record
    kExitNotReadBack = 5,     // the device does not hold what was stored
    kExitRecordFailed = 6,    // the calibration record could not be written (or read)
    kExitOutsideLimits = 7,   // a measurement outside its limits: nothing stored
    // Ended by a signal: 128 + its number (130 for SIGINT), after the store's row is complete.
    kExitInterruptedBase = 128,
};

constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0  success\n"
    "  2  usage: unknown command, missing or malformed argument, an offset the device cannot keep\n"
    "  3  no device: no Trevalon-200, no sound device of it, or it stopped answering\n"
    "  4  recording failed\n"
    "  5  a stored value did not read back\n"
    "  6  the calibration record could not be written (or read)\n"
    "  7  outside limits: nothing stored\n"
    "  128+N  ended by signal N (130: Ctrl-C); a store under way is finished and recorded first\n";

}  // namespace cal
