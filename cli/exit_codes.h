// What trevalon-cal's exit status means (its --help and the README list the same).
#pragma once

namespace cal {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitUnexpected = 1,      // an error the program did not expect: the message says what
    kExitUsage = 2,           // unknown command, missing or malformed argument
    kExitNoDevice = 3,        // no Trevalon-200 (not the one asked for), no sound device of it, held
                              // by another program, it stopped answering, or it may not be stored
                              // (no identity; simulated without --allow-simulated)
    kExitRecordingFailed = 4, // the audio driver did not record
    kExitNotReadBack = 5,     // the device does not hold what was stored
    kExitRecordFailed = 6,    // the calibration record could not be written (or read), or was moved
    kExitOutsideLimits = 7,   // a measurement outside its limits: nothing stored
    kExitRecordLate = 8,      // the unit holds the new offsets; its row waits beside the record
    kExitOutputFailed = 9,    // the output could not be written (a full disk, a closed pipe)
    kExitVerifyFailed = 10,   // verify: the kept recording is missing or does not match its row
    kExitServerFailed = 11,   // sync, server setup, history --server: the shared record's server could not be reached
                              // within its bounds, or refused (never a calibration's own exit status)
    kExitSomeUnitsFailed = 12, // measure --all: not every unit succeeded (each unit's own status is in
                               // its result); no unit attached is kExitNoDevice
    // Ended by a signal: 128 + its number (130 for SIGINT), after the store's row is complete.
    kExitInterruptedBase = 128,
};

constexpr const char* kExitCodeHelp =
    "Exit codes:\n"
    "  0  success\n"
    "  1  an unexpected error (the message says what)\n"
    "  2  usage: unknown command, missing or malformed argument, text that is not UTF-8, an offset the\n"
    "     device cannot keep\n"
    "  3  no device: no Trevalon-200 (none with the --serial given), no sound device of it, it is in use\n"
    "     by another program, it stopped answering, or it may not be stored (no serial number and no\n"
    "     --unit-id; simulated without --allow-simulated)\n"
    "  4  recording failed\n"
    "  5  a stored value did not read back\n"
    "  6  the calibration record could not be written (or read), or was moved during the calibration\n"
    "  7  outside limits: nothing stored\n"
    "  8  stored, but the record is late: the row waits beside the record for the next command\n"
    "  9  the output could not be written\n"
    "  10 verify: the kept recording is missing, changed, or gives other values than its row\n"
    "  11 sync, server setup, history --server: the shared record's server could not be reached or refused\n"
    "  12 measure --all: not every unit was measured (with --save: stored); each unit's result has its\n"
    "     own code (a worker ended as hung: 1; one that crashed: 128+N); no unit attached: 3\n"
    "  128+N  ended by signal N (130: Ctrl-C); a store under way is finished and recorded first\n";

}  // namespace cal
