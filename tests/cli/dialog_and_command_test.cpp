// The dialog and trevalon-cal give the same offsets for the same recording: the simulated driver
// delivers the same frames from the start of every stream, so one signal recorded once by the
// dialog and once by the command is one recording fed to both.
#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

#include <sstream>

#include "cli/cal_commands.h"
#include "cli/exit_codes.h"
#include "tests/app/dialog_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

struct SignalCase {
    const char* name;
    sim::AudioChannelSignal left;
    sim::AudioChannelSignal right;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SameRecording : public apptest::DialogTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SameRecording, GivesTheSameOffsetsOnScreenAndFromTheCommand) {
    RegisterDriver(DriverWithMeans(GetParam().left, GetParam().right));
    testsupport::TempFolder folder;
    std::ostringstream out;
    std::ostringstream err;
    cal::Console console{out, err, false, folder.File("calibrations.sqlite"), {}, {}};
    ASSERT_EQ(cal::RunCommand({"--json", "measure"}, console), cal::kExitSuccess) << err.str();
    const nlohmann::json measured = nlohmann::json::parse(out.str())["measured"];
    const std::string command = std::to_string(measured["left"]["offset"].get<int>()) + " " +
                                std::to_string(measured["right"]["offset"].get<int>());

    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), command);
}

// Means with a fraction on either side of zero, under noise: truncation toward zero decides.
INSTANTIATE_TEST_SUITE_P(
    Signals, SameRecording,
    ::testing::Values(SignalCase{"NegativeFractions", {-13, 40, 300}, {-1, 40, 400}},
                      SignalCase{"PositiveFractions", {2, 40, 900}, {3399, 40, 999}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
