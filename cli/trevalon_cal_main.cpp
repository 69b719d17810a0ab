// trevalon-cal: the DC offset calibration of the Trevalon-200 from a command line.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cal_commands.h"
#include "cli/record_location.h"
#include "cli/simulated_audio.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/system_info.h"
#include "platform/utf16.h"

namespace {

// Tests only: holds the program inside the record's open transaction, after creating the file this
// names, so that a test can kill it there.
constexpr const char* kHoldInRecordVariable = "TREVALON_CAL_TEST_HOLD_IN_RECORD";
// Tests only: the same between the two words of a store.
constexpr const char* kHoldBetweenWritesVariable = "TREVALON_CAL_TEST_HOLD_BETWEEN_WRITES";
constexpr std::uint32_t kHoldSleepMs = 1000;

void HoldInRecord(const std::string& marker) {
    { std::ofstream(marker) << "holding\n"; }
    for (;;) platform::Sleep(kHoldSleepMs);
}

}  // namespace

int main(int argc, char** argv) {
    // Boxes of the layers below (a driver that does not load, a library error) become lines.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& box) {
        std::string text = platform::Utf16ToUtf8(box.text);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::cerr << "trevalon-cal: " << platform::Utf16ToUtf8(box.caption) << ": " << text << "\n";
        return platform::kIdOk;
    });
    cal::OfferSimulatedAudioIfAsked();

    cal::Console console{std::cout, std::cerr, false, {}, {}, {}};
    console.progress = platform::IsTerminal(platform::StandardStream::kError);
    console.defaultRecordPath = cal::DefaultRecordPath();
    if (const auto marker = platform::GetEnvironmentVariable(kHoldInRecordVariable); marker && !marker->empty())
        console.insideRecordTransaction = [path = *marker] { HoldInRecord(path); };
    if (const auto marker = platform::GetEnvironmentVariable(kHoldBetweenWritesVariable); marker && !marker->empty())
        console.betweenWrites = [path = *marker] { HoldInRecord(path); };

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return cal::RunCommand(arguments, console);
}
