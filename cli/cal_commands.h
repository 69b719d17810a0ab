// trevalon-cal's commands over the calibration core: list, measure [--save], read,
// save LEFT RIGHT, history. Output for people by default, one JSON object per command with --json;
// errors as one line on the error stream; the exit status of cli/exit_codes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cal {

// How long a unit's worker (measure --all) may run before it counts as hung and is ended: a
// measurement takes about 7 s, a store 4 s more, the record's busy timeout 5 s at each write.
constexpr std::uint32_t kWorkerTimeLimitMs = 120000;

struct Console {
    std::ostream& out;
    std::ostream& err;
    // Draw a progress bar on err while recording (err is a terminal).
    bool progress = false;
    // The record's file when --db does not name one ("" when none can be found).
    std::string defaultRecordPath;
    // Runs inside the record's open transaction (a test-only pause point), or nothing.
    std::function<void()> insideRecordTransaction;
    // Runs between the two words of a store (a test-only pause point), or nothing.
    std::function<void()> betweenWrites;
    // How long the record waits for another program's write lock.
    int recordBusyTimeoutMs = 5000;
    // measure --all: the program its workers run (this program's own executable when empty), and
    // how long one may take before it is ended as hung (platform milliseconds).
    std::string workerProgram = {};
    std::uint32_t workerTimeLimitMs = kWorkerTimeLimitMs;
};

// Runs one command line (arguments without the program's name).
int RunCommand(const std::vector<std::string>& arguments, Console& console);

// The software version written into every record row.
const char* SoftwareVersion();

}  // namespace cal
