// "Measure Offset" from the press to "Abort..." at the real clock rate, recording through ALSA
// with the simulated device's PCM and twenty other capture PCMs present: what the window thread
// spends listing the devices and opening the product's PCM before the recording runs. Each round
// is aborted at once; the figure is printed, no threshold is checked (the aim is under 100 ms).
// A press that changes the input range also waits the device's settle for each pin transaction
// (200 ms each, the device's rule): that part is printed apart, and the rest beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sound/driver/alsa/alsa_capture.h"
#include "tests/app/dialog_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr double kSettleMs = 200;

class AlsaPressBench : public apptest::DialogTest {};

TEST_F(AlsaPressBench, FromPressToAbortWithTwentyOtherPcms) {
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", TREVALON_BENCH_PCMS, 1), 0);
    testsupport::FastClock realTime(1.0);
    OpenDialog();
    std::vector<double> took;
    for (int round = 0; round < kRounds; ++round) {
        const unsigned listings = sound::driver::alsa::DeviceListings();
        const std::size_t opens = sound::driver::alsa::PcmsOpened().size();
        const std::size_t pinCommands =
            device->CountCommands(tessel::CmdSetPins) + device->CountCommands(tessel::CmdGetPins);
        const auto start = Clock::now();
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ASSERT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
        const std::size_t pinTransactions = device->CountCommands(tessel::CmdSetPins) +
                                            device->CountCommands(tessel::CmdGetPins) - pinCommands;
        const double settles = static_cast<double>(pinTransactions) * kSettleMs;
        took.push_back(ms - settles);
        std::printf("%-34s %8.1f ms   range settles %6.1f ms   rest %6.1f ms   listings %u   PCMs opened %zu\n",
                    "Measure Offset, press to Abort...", ms, settles, took.back(),
                    sound::driver::alsa::DeviceListings() - listings, sound::driver::alsa::PcmsOpened().size() - opens);
        ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    }
    std::sort(took.begin(), took.end());
    std::printf("%-34s %8.1f ms   (median of %d without the range settles; aim: under 100 ms)\n",
                "Measure Offset, press to Abort...", took[took.size() / 2], kRounds);
}

}  // namespace
