// "Measure Offset" as the operator sees it, at the real clock rate: from the press to the offsets
// shown, on the headless window system against the simulated Trevalon-200 and its simulated audio
// driver. The floor, measured in the same run: the 3.8 s of audio the measurement records before
// it stops and the pin transactions the input range took that round (each its 200 ms settle and
// two report periods).
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "tests/app/dialog_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;
constexpr double kRecordedMs = 3800;
constexpr std::uint32_t kSettleMs = 200;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class MeasureOffsetBench : public apptest::DialogTest {};

TEST_F(MeasureOffsetBench, FromPressToOffsetsShown) {
    testsupport::FastClock realTime(1.0);
    RegisterDriver(DriverWithMeans({-1200, 40, 500}, {3400, 40, 500}));
    OpenDialog();
    // The report period as the device keeps it, and the settle pause as the platform sleeps it.
    const std::uint64_t reports = device->ReportsSent();
    const auto periodStart = Clock::now();
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->ReportsSent() >= reports + 1000; }));
    const double period = MsSince(periodStart) / static_cast<double>(device->ReportsSent() - reports);
    const auto settleStart = Clock::now();
    platform::Sleep(kSettleMs);
    const double settle = MsSince(settleStart);
    for (int round = 0; round < kRounds; ++round) {
        const std::size_t pinCommands =
            device->CountCommands(tessel::CmdSetPins) + device->CountCommands(tessel::CmdGetPins);
        const auto start = Clock::now();
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        ASSERT_TRUE(ui.PumpUntil([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }, 60000));
        const double took = MsSince(start);
        EXPECT_EQ(Offsets(), "-1199 3400");
        const std::size_t pinTransactions = device->CountCommands(tessel::CmdSetPins) +
                                            device->CountCommands(tessel::CmdGetPins) - pinCommands;
        const double floor = kRecordedMs + static_cast<double>(pinTransactions) * (settle + 2 * period);
        std::printf("%-34s %10.1f ms   floor %10.1f ms   ratio %.3f\n", "Measure Offset, press to shown", took,
                    floor, took / floor);
    }
}

}  // namespace
