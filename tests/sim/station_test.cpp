// The simulated station's units as TESSEL_SIMULATE_UNITS asks for them, and their signals.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "sim/station.h"

namespace {

// Checks how a station request becomes a list of units, how far apart the units' signals lie, how
// a text of serials is split, and how each unit's audio driver is found again. The first two tests
// run tables of requests through StationUnits; the last one passes its units on to
// RegisterStationAudioDrivers and looks the drivers up by port. The in-process drivers and the
// sound port are shared by the whole program, so that test clears the drivers before it starts and
// both when it ends. Utf8 lets the UTF-16 fields be compared with plain literals.
std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// An empty state means that the unit has no state file.
struct Expected {
    std::string serial, port, state;
};

TEST(StationUnits, EachUnitHasItsOwnSerialPortPathAndStateFile) {
    struct Case {
        const char* name;
        sim::StationRequest request;
        std::vector<Expected> units;
        bool problem;
    };
    // Each request holds the count or list, the single serial and the state path, in that order.
    // With a count, the single serial is ignored and each unit's serial is appended to the path,
    // so no two units share a file: unit 2 of 3 gets /s/state.SIM0000002. The port follows the
    // place in the list, not the serial, so A.b_2 as second entry is at sim-2.
    const Case cases[] = {
        {"no station: one unit as before", {std::nullopt, std::nullopt, std::string("/s/state")},
         {{"SIM0000001", "sim-1", "/s/state"}}, false},
        {"no station, its serial", {std::nullopt, std::string("TRV-9"), std::nullopt}, {{"TRV-9", "sim-1", ""}}, false},
        {"a count", {std::string("3"), std::string("ignored"), std::string("/s/state")},
         {{"SIM0000001", "sim-1", "/s/state.SIM0000001"},
          {"SIM0000002", "sim-2", "/s/state.SIM0000002"},
          {"SIM0000003", "sim-3", "/s/state.SIM0000003"}}, false},
        {"a list", {std::string("TRV-7,A.b_2"), std::nullopt, std::nullopt},
         {{"TRV-7", "sim-1", ""}, {"A.b_2", "sim-2", ""}}, false},
        {"eight units", {std::string("8"), std::nullopt, std::nullopt},
         {{"SIM0000001", "sim-1", ""}, {"SIM0000002", "sim-2", ""}, {"SIM0000003", "sim-3", ""},
          {"SIM0000004", "sim-4", ""}, {"SIM0000005", "sim-5", ""}, {"SIM0000006", "sim-6", ""},
          {"SIM0000007", "sim-7", ""}, {"SIM0000008", "sim-8", ""}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts filled to show that StationUnits clears the message when it takes the value.
        std::string problem = "left over";
        const std::vector<sim::StationUnit> units = sim::StationUnits(c.request, &problem);
        EXPECT_EQ(problem.empty(), !c.problem) << problem;
        // Must stop the test on a mismatch, since the loop and the check of unit 1 index both
        // lists.
        ASSERT_EQ(units.size(), c.units.size());
        std::set<std::u16string> instances;
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].number, i + 1);
            EXPECT_EQ(Utf8(units[i].serialNumber), c.units[i].serial);
            EXPECT_EQ(Utf8(units[i].usbPort), c.units[i].port);
            EXPECT_EQ(units[i].stateFile, c.units[i].state);
            instances.insert(units[i].instance);
        }
        // The set drops duplicates, so equal sizes mean that no two units share an instance.
        EXPECT_EQ(instances.size(), units.size());
        // Unit 1 keeps the path of the single simulated device.
        EXPECT_EQ(Utf8(units[0].instance), "7&1b2c3d4e&0&0003");
    }
}

TEST(StationUnits, AValueNotTakenSimulatesOneUnitAndSaysWhy) {
    // Digits alone are read as a count, from 1 to 8, and never as a serial. The lists fail for a
    // repeated entry, an empty one, a character or leading dot not allowed, or nine entries; the
    // last value is a single serial of 33 characters.
    const char* values[] = {"0", "9", "123", "", "A,A", "A,,B", ".hidden", "../x", "a/b", "T R",
                            "1,2,3,4,5,6,7,8,9", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        std::string problem;
        const auto units = sim::StationUnits({std::string(value), std::nullopt, std::string("/s/state")}, &problem);
        EXPECT_FALSE(problem.empty());
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(Utf8(units[0].serialNumber), "SIM0000001");
        // The path has no serial appended, just as when no station is asked for.
        EXPECT_EQ(units[0].stateFile, "/s/state");
    }
}

TEST(UnitSignal, EveryUnitsOffsetsAreItsOwn) {
    EXPECT_EQ(sim::UnitSignal(1, 0).offset, -1200);
    EXPECT_EQ(sim::UnitSignal(1, 1).offset, 3400);
    EXPECT_EQ(sim::UnitSignal(2, 0).offset, -2200);
    EXPECT_EQ(sim::UnitSignal(2, 1).offset, 4400);
    std::set<std::int32_t> seen;
    for (unsigned unit = 1; unit <= sim::kMaxStationUnits; ++unit)
        for (unsigned channel = 0; channel < 2; ++channel) {
            const sim::AudioChannelSignal signal = sim::UnitSignal(unit, channel);
            // Noise of 40 either way means two offsets 80 apart could still touch, hence the
            // strict bound of twice the noise below.
            EXPECT_EQ(signal.noise, 40);
            // Further apart than the noise: a measurement of one unit never reads as another's.
            for (std::int32_t other : seen) EXPECT_GT(std::abs(other - signal.offset), 2 * signal.noise);
            // Added only after the comparison; otherwise the offset would be compared with itself
            // and fail at distance 0.
            seen.insert(signal.offset);
        }
}

TEST(ListedSerials, TakesLinesBlanksAndCommas) {
    // The carriage return, the blanks around X and Y, the empty line and the comma at the end must
    // leave no trace or empty entry.
    const std::set<std::u16string> listed = sim::ListedSerials("SIM0000002\nTRV-7, X\r\n\n  Y,");
    EXPECT_EQ(listed, (std::set<std::u16string>{u"SIM0000002", u"TRV-7", u"X", u"Y"}));
    EXPECT_TRUE(sim::ListedSerials("").empty());
}

}  // namespace

#include "sound/driver/in_process/registration.h"
#include "sound/sound_port.h"
#include "sound/unit_sound_device.h"

namespace {

// In-process, as trevalon-cal records: each unit's driver is found by its unit's port.
TEST(RegisterStationAudioDrivers, EachUnitsDriverIsPairedByItsPort) {
    sound::driver::UnregisterAllInProcessDrivers();
    std::string problem;
    sim::RegisterStationAudioDrivers(sim::StationUnits({std::string("3"), std::nullopt, std::nullopt}, &problem));
    const char* names[] = {"XMOS USB Audio 2.0 (simulated Trevalon-200)",
                           "XMOS USB Audio 2.0 (simulated Trevalon-200, unit 2)",
                           "XMOS USB Audio 2.0 (simulated Trevalon-200, unit 3)"};
    // Going from the last unit down, a lookup that just took the first driver would fail at once.
    for (int unit = 3; unit >= 1; --unit) {
        SCOPED_TRACE(unit);
        std::string failure;
        // No unit has the serial S, so only the port can lead to the driver.
        const std::int32_t index = sound::FindUnitSoundDevice("S", "sim-" + std::to_string(unit), &failure);
        ASSERT_GE(index, 0) << failure;
        EXPECT_STREQ(GetAsioPort()->Device(index).driverName, names[unit - 1]);
        EXPECT_TRUE(DeviceHasInputs(index));
    }
    std::string failure;
    // Only three units were registered, so the fourth has no driver and the message names its
    // serial.
    EXPECT_EQ(sound::FindUnitSoundDevice("SIM0000004", "sim-4", &failure), -1);
    EXPECT_EQ(failure, "no sound device of unit SIM0000004");
    ReleaseAsioPort();
    sound::driver::UnregisterAllInProcessDrivers();
}

}  // namespace
