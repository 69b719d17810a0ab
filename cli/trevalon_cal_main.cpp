// trevalon-cal: the DC offset calibration of the Trevalon-200 from a command line.
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cal_commands.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/record_location.h"
#include "cli/simulated_audio.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/system_info.h"
#include "platform/utf16.h"

namespace {

#ifdef TREVALON_CAL_TEST_HOLDS
// The test build's pause points (never in the installed program): holds the program inside the
// record's open transaction, or between the two words of a store, after creating the file the
// variable names, so that a test can signal or kill it there.
constexpr const char* kHoldInRecordVariable = "TREVALON_CAL_TEST_HOLD_IN_RECORD";
constexpr const char* kHoldBetweenWritesVariable = "TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES";
// How long the hold between the words lasts: long enough for a test's signals, bounded.
constexpr std::uint32_t kHoldBetweenWritesMs = 3000;
constexpr std::uint32_t kHoldSleepMs = 1000;

// Holds only the run of this unit when set (a station's worker), every run otherwise.
constexpr const char* kHoldSerialVariable = "TREVALON_CAL_TEST_HOLD_SERIAL";
// measure --all's bound on a worker, shortened for a test of a hung one.
constexpr const char* kWorkerLimitVariable = "TREVALON_CAL_TEST_WORKER_LIMIT_MS";

bool RunIsHeld(const std::vector<std::string>& arguments) {
    const auto serial = platform::GetEnvironmentVariable(kHoldSerialVariable);
    if (!serial || serial->empty()) return true;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--serial" && arguments[i + 1] == *serial) return true;
    return false;
}

void InstallTestHolds(cal::Console& console, const std::vector<std::string>& arguments) {
    if (const auto limit = platform::GetEnvironmentVariable(kWorkerLimitVariable); limit && !limit->empty())
        console.workerTimeLimitMs = static_cast<std::uint32_t>(std::stoul(*limit));
    if (!RunIsHeld(arguments)) return;
    if (const auto marker = platform::GetEnvironmentVariable(kHoldInRecordVariable); marker && !marker->empty()) {
        console.insideRecordTransaction = [path = *marker] {
            { std::ofstream(path) << "holding\n"; }
            for (;;) platform::Sleep(kHoldSleepMs);
        };
    }
    if (const auto marker = platform::GetEnvironmentVariable(kHoldBetweenWritesVariable); marker && !marker->empty()) {
        console.betweenWrites = [path = *marker] {
            { std::ofstream(path) << "holding\n"; }
            platform::Sleep(kHoldBetweenWritesMs);
        };
    }
}
#endif

bool WantsJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument == "--json" || argument == "--jsonl") return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments as UTF-8 (on Windows from the wide command line, so "Zoë" is "Zoë"); text that
    // is not UTF-8 is refused with the command line.
    platform::UseUtf8Console();
    // The program writes through the C++ streams only: they need not keep step with C's.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    // Nothing unexpected leaves the program as a crash: it says what and exits 1, with --json as
    // the one JSON object every failure prints.
    try {
        // Boxes of the layers below (a driver that does not load, a library error) become lines.
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& box) {
            std::string text = platform::Utf16ToUtf8(box.text);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            cal::PrintError(std::cerr, platform::Utf16ToUtf8(box.caption) + ": " + text);
            return platform::kIdOk;
        });
        cal::OfferSimulatedAudioIfAsked();

        cal::Console console{std::cout, std::cerr, false, {}, {}, {}};
        console.progress = platform::IsTerminal(platform::StandardStream::kError);
        console.defaultRecordPath = cal::DefaultRecordPath();
#ifdef TREVALON_CAL_TEST_HOLDS
        InstallTestHolds(console, arguments);
#endif
        return cal::RunCommand(arguments, console);
    } catch (const std::exception& e) {
        const std::string what = std::string("unexpected error: ") + e.what();
        cal::PrintError(std::cerr, what);
        if (WantsJson(arguments))
            std::cout << cal::Dump(cal::Json{{"schema_version", record::kJsonSchemaVersion},
                                             {"exit_code", cal::kExitUnexpected}, {"error", what}})
                      << std::endl;
        return cal::kExitUnexpected;
    }
}
