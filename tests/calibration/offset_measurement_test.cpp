// The calibration core on the simulated hardware: a measurement polled to its end, the ways a
// start fails, and the stored offsets with their read-back.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <optional>

#include "calibration/offset_measurement.h"
#include "calibration/stored_offsets.h"
#include "platform/byte_order.h"
#include "tests/calibration/measurement_fixture.h"

namespace {

using testsupport::MeasurementTest;

// The driver's default noise: whole steps spread evenly over [-40, 40].
const double kUniformNoiseDeviation = std::sqrt((81.0 * 81.0 - 1.0) / 12.0);

class Measurement : public MeasurementTest {
protected:
    // Polls as a caller does until the recording is complete.
    calibration::OffsetStatistics MeasureToTheEnd(calibration::OffsetMeasurement& measurement) {
        EXPECT_EQ(measurement.Start(), calibration::StartResult::kStarted);
        EXPECT_TRUE(testsupport::WaitPatiently([&] { return measurement.IsComplete(); }));
        calibration::OffsetStatistics stats;
        EXPECT_TRUE(measurement.Finish(&stats));
        return stats;
    }
};

TEST_F(Measurement, RecordsTheDriversSignalAndItsSpread) {
    RegisterDriver();  // -1200 and 3400, noise +-40
    ConnectFresh();
    calibration::OffsetMeasurement measurement(*daq);
    const calibration::OffsetStatistics stats = MeasureToTheEnd(measurement);
    // The offset measurement's input range: range code 16, pin bits 0-1 = 2.
    EXPECT_EQ(firmware->PinWord() & 0x3u, 2u);
    EXPECT_EQ(stats.frames, 144000u);
    const calibration::ChannelStatistics* channels[] = {&stats.left(), &stats.right()};
    const std::int32_t offsets[] = {-1200, 3400};
    for (int c = 0; c < 2; ++c) {
        const calibration::ChannelStatistics& s = *channels[c];
        EXPECT_NEAR(s.mean, offsets[c], 1.0) << c;
        EXPECT_EQ(s.offset, static_cast<std::int32_t>(s.mean)) << c;
        EXPECT_NEAR(s.standardDeviation, kUniformNoiseDeviation, 0.5) << c;
        EXPECT_EQ(s.minimum, offsets[c] - 40) << c;
        EXPECT_EQ(s.maximum, offsets[c] + 40) << c;
        EXPECT_FALSE(s.reachedFullScale) << c;
    }
    // The port was closed: the driver streams no more.
    EXPECT_FALSE(GetAsioPort()->IsRunning());
}

TEST_F(Measurement, AnInputAtFullScaleIsFlagged) {
    sim::AudioDriverOptions options;
    options.signals = {{8388607, 0, 0}, {0, 0, 0}};
    RegisterDriver(options);
    ConnectFresh();
    calibration::OffsetMeasurement measurement(*daq);
    const calibration::OffsetStatistics stats = MeasureToTheEnd(measurement);
    EXPECT_TRUE(stats.left().reachedFullScale);
    EXPECT_EQ(stats.left().maximum, 8388607);
    EXPECT_FALSE(stats.right().reachedFullScale);
}

// Each way a start fails, and that it leaves nothing streaming.
struct StartCase {
    const char* name;
    std::optional<sim::AudioDriverOptions> driver;
    calibration::StartResult result;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

sim::AudioDriverOptions RefusesTheRate() {
    sim::AudioDriverOptions options;
    options.rates = {44100};
    return options;
}
sim::AudioDriverOptions FailsToInitialise() {
    sim::AudioDriverOptions options;
    options.failInit = true;
    return options;
}
sim::AudioDriverOptions AnotherDriver() {
    sim::AudioDriverOptions options;
    options.name = "Some Other Audio";
    return options;
}

class FailedStart : public MeasurementTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FailedStart, IsReportedAndStreamsNothing) {
    if (GetParam().driver) RegisterDriver(*GetParam().driver);
    ConnectFresh();
    calibration::OffsetMeasurement measurement(*daq);
    EXPECT_EQ(measurement.Start(), GetParam().result);
    EXPECT_FALSE(measurement.IsComplete());
    TASIOSoundPort* port = FindAsioPort();
    EXPECT_TRUE(port == nullptr || !port->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, FailedStart,
    ::testing::Values(StartCase{"NoDriver", std::nullopt, calibration::StartResult::kNoSoundDevice},
                      StartCase{"NotTheProducts", AnotherDriver(), calibration::StartResult::kNoSoundDevice},
                      StartCase{"FailsToInitialise", FailsToInitialise(),
                                calibration::StartResult::kNoSoundDevice},
                      StartCase{"RefusesTheRate", RefusesTheRate(), calibration::StartResult::kStartFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The stored offsets ----------------------------------------------------------------------

class StoredOffsets : public MeasurementTest {
protected:
    std::int32_t Stored(std::uint8_t address) {
        const auto bytes = firmware->CalibrationMemory().Peek(address, 4);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    }
};

// What is asked, what the memory makes of each value before anything is written, what it then
// holds, and what a read gives back. The dialog and the command both store through here.
struct StoreCase {
    const char* name;
    calibration::OffsetPair asked;
    calibration::OffsetFit leftFit;
    calibration::OffsetFit rightFit;
    calibration::OffsetPair held;
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class Storing : public StoredOffsets, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(Storing, ReadsBackWhatTheMemoryHolds) {
    using calibration::FitOf;
    EXPECT_EQ(FitOf(GetParam().asked.left), GetParam().leftFit);
    EXPECT_EQ(FitOf(GetParam().asked.right), GetParam().rightFit);
    EXPECT_EQ(calibration::StoredFormOf(GetParam().asked), GetParam().held);
    ConnectFresh();
    calibration::OffsetPair asLeft;
    bool readBack = false;
    EXPECT_EQ(calibration::StoreOffsets(*daq, GetParam().asked, &asLeft, &readBack),
              calibration::StoreResult::kStored);
    EXPECT_TRUE(readBack);
    EXPECT_EQ(asLeft, GetParam().held);
    EXPECT_EQ(Stored(42), GetParam().held.left);
    EXPECT_EQ(Stored(50), GetParam().held.right);
    calibration::OffsetPair read;
    ASSERT_TRUE(calibration::ReadStoredOffsets(*daq, &read));
    EXPECT_EQ(read, GetParam().held);
}

constexpr auto kKept = calibration::OffsetFit::kKept;
constexpr auto kAsZero = calibration::OffsetFit::kKeptAsZero;
constexpr auto kBeyond = calibration::OffsetFit::kBeyondLimit;
INSTANTIATE_TEST_SUITE_P(
    Values, Storing,
    ::testing::Values(StoreCase{"Measured", {-1199, 3400}, kKept, kKept, {-1199, 3400}},
                      StoreCase{"TheErasedMarkIsKeptAsZero", {-1, 5}, kAsZero, kKept, {0, 5}},
                      StoreCase{"MinusTwoIsKept", {-2, -1}, kKept, kAsZero, {-2, 0}},
                      StoreCase{"AtTheLimit", {83886, -83886}, kKept, kKept, {83886, -83886}},
                      StoreCase{"BeyondTheLimitKeptAsZero", {83887, -83887}, kBeyond, kBeyond, {0, 0}},
                      StoreCase{"FullScaleKeptAsZero", {8388607, -8388608}, kBeyond, kBeyond, {0, 0}},
                      StoreCase{"MostNegativeWord", {INT32_MIN, 7}, kBeyond, kKept, {0, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each word read back after its own write, and then the memory loses the left one before the
// store's read-back: the store is not done, and the read-back says what is there.
TEST_F(StoredOffsets, AWordLostAfterItsWriteIsNotReadBack) {
    ConnectFresh();
    int reads = 0;
    BeforeEachCall([&](const std::string& call) {
        if (call.rfind("WriteSPIEx(03 ", 0) == 0 && ++reads == 3) {
            std::vector<std::uint8_t> other(4);
            platform::WriteLe32(other.data(), 99);
            firmware->CalibrationMemory().Poke(42, other);
        }
    });
    calibration::OffsetPair asLeft;
    bool readBack = false;
    EXPECT_EQ(calibration::StoreOffsets(*daq, {1234, -5678}, &asLeft, &readBack),
              calibration::StoreResult::kNotReadBack);
    BeforeEachCall({});
    EXPECT_TRUE(readBack);
    EXPECT_EQ(asLeft, (calibration::OffsetPair{99, -5678}));
}

// The left word reads, the right one does not: the caller's pair is left as it was.
TEST_F(StoredOffsets, AHalfFailedReadLeavesTheCallersPair) {
    ConnectFresh();
    int reads = 0;
    std::optional<testsupport::FastClock> runOut;
    BeforeEachCall([&](const std::string& call) {
        if (call.rfind("WriteSPIEx(03 ", 0) == 0 && ++reads == 2) {
            device->Unplug();
            runOut.emplace(kRunOutClockRate);
        }
    });
    calibration::OffsetPair read{5, 6};
    EXPECT_FALSE(calibration::ReadStoredOffsets(*daq, &read));
    BeforeEachCall({});
    runOut.reset();
    EXPECT_EQ(read, (calibration::OffsetPair{5, 6}));
    device->Plug();
}

class NoDevice : public StoredOffsets {
protected:
    bool PluggedAtStart() override { return false; }
};

TEST_F(NoDevice, NothingIsSentAndNothingRead) {
    daq->Connect();
    ASSERT_FALSE(daq->IsConnected());
    calibration::OffsetPair asLeft{7, 8};
    bool readBack = true;
    EXPECT_EQ(calibration::StoreOffsets(*daq, {1, 2}, &asLeft, &readBack),
              calibration::StoreResult::kNotConnected);
    EXPECT_FALSE(readBack);
    EXPECT_EQ(asLeft, (calibration::OffsetPair{7, 8}));
    calibration::OffsetPair read{5, 6};
    EXPECT_FALSE(calibration::ReadStoredOffsets(*daq, &read));
    EXPECT_EQ(read, (calibration::OffsetPair{5, 6}));
    for (const std::string& call : CallNames()) EXPECT_EQ(call.rfind("WriteSPIEx", 0), std::string::npos) << call;
}

// The device goes after the left word: the store is not taken for done, and the read-back that
// cannot happen is said.
TEST_F(StoredOffsets, ADeviceGoneBetweenTheWordsIsNotReadBack) {
    ConnectFresh();
    int enables = 0;
    std::optional<testsupport::FastClock> runOut;
    BeforeEachCall([&](const std::string& call) {
        if (call == "WriteSPIEx(06)" && ++enables == 2) {
            device->Unplug();
            runOut.emplace(kRunOutClockRate);
        }
    });
    calibration::OffsetPair asLeft;
    bool readBack = true;
    EXPECT_EQ(calibration::StoreOffsets(*daq, {1234, -5678}, &asLeft, &readBack),
              calibration::StoreResult::kNotReadBack);
    BeforeEachCall({});
    runOut.reset();
    EXPECT_FALSE(readBack);
    EXPECT_EQ(Stored(42), 1234);
    device->Plug();
}

}  // namespace
