// The simulated device's input reports keep the bus's fixed frame clock: each one is due a whole
// number of intervals after the first, however late the reader comes for it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "sim/trevalon_device.h"

namespace {

TEST(ReportTimeline, ALateReaderDoesNotShiftTheTimelineAndGetsNoBurst) {
    constexpr double kIntervalMs = 10;
    sim::DeviceOptions options;
    options.reportIntervalMs = static_cast<std::uint32_t>(kIntervalMs);
    sim::TrevalonDevice device(options);
    ASSERT_EQ(device.Open(), platform::kErrorSuccess);
    std::vector<std::uint8_t> report(options.inputLength);
    auto readOne = [&] {
        std::size_t got = 0;
        while (device.Read(report.data(), report.size(), &got, 1000) != platform::kErrorSuccess) {
        }
        return device.LastReportDue();
    };

    const double first = readOne();
    std::vector<double> due;
    for (int i = 0; i < 3; ++i) due.push_back(readOne());
    // The reader comes two and a half periods late: the report waiting is handed over at once,
    // the missed ones are skipped, and the next is due at the timeline's next point.
    platform::Sleep(static_cast<std::uint32_t>(2.5 * kIntervalMs));
    const double lateRead = platform::GetPreciseTickCount();
    due.push_back(readOne());
    const double afterLate = readOne();
    due.push_back(afterLate);
    for (int i = 0; i < 3; ++i) due.push_back(readOne());

    for (double at : due) {
        const double periods = (at - first) / kIntervalMs;
        EXPECT_NEAR(periods, std::round(periods), 1e-6) << "due " << at - first << " ms after the first";
    }
    EXPECT_GT(afterLate, lateRead);
    EXPECT_LE(afterLate, lateRead + kIntervalMs);
    for (std::size_t i = 1; i < due.size(); ++i) EXPECT_GT(due[i], due[i - 1]);
}

}  // namespace
