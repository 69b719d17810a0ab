// The device table the ASIO port builds from the registered drivers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/sound/driver_fixture.h"
#include "tests/support/capture.h"

namespace soundtest {
namespace {

// What one table entry must show. The channel counts are the driver's totals, not the size of the
// pair, and drop to 0 on a side that has no channel at firstChannel or above.
struct Entry {
    std::string displayName;
    int inputs;
    int outputs;
    int firstChannel;
    bool product;
};

// The entries are listed in table order, so their index is also the device index. The driver name
// is kept apart from the display names because each pair entry still loads its driver by the one
// registered name.
struct EnumerationCase {
    const char* name;
    const char* driverName;
    ManualSpec spec;
    std::vector<Entry> entries;
};

// Leaves the other fields at their defaults. The table test relies on that: the preferred size
// stays 512 and the sample type stays one the port accepts, so validity depends on the channel
// counts.
ManualSpec Channels(int in, int out) {
    ManualSpec spec;
    spec.inputs = in;
    spec.outputs = out;
    return spec;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const EnumerationCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone. SoundTest already derives from testing::Test, and
// TestWithParam would bring in a second copy of that base.
class EnumerationTable : public SoundTest, public ::testing::WithParamInterface<EnumerationCase> {};

TEST_P(EnumerationTable, EntriesNamesChannelsAndPairs) {
    const EnumerationCase& c = GetParam();
    // Registered before the port is made, because the port's constructor already enumerates.
    RegisterManual(c.driverName, c.spec);
    TASIOSoundPort port;
    // Asserted rather than expected, since the loop below reads the table by the index of each
    // expected entry.
    ASSERT_EQ(port.GetDeviceCount(), static_cast<int>(c.entries.size()));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const TAsioDevice& d = port.Device(static_cast<int>(i));
        EXPECT_TRUE(d.valid);
        EXPECT_STREQ(d.driverName, c.driverName);
        EXPECT_EQ(d.displayName, c.entries[i].displayName);
        EXPECT_EQ(d.inputChannels, c.entries[i].inputs);
        EXPECT_EQ(d.outputChannels, c.entries[i].outputs);
        EXPECT_EQ(d.firstChannel, c.entries[i].firstChannel);
        EXPECT_EQ(d.isProductDevice, c.entries[i].product);
        EXPECT_EQ(d.preferredBufferSize, 512);
        ASSERT_NE(d.channelInfos, nullptr);
        // Compares addresses, not contents: the pairs of one driver point at the table of entry 0
        // and have no copies of their own.
        EXPECT_EQ(d.channelInfos, port.Device(0).channelInfos) << "pair entries share the table";
    }
    // The slot behind the last entry can be read and must not look like a device.
    EXPECT_FALSE(port.Device(static_cast<int>(c.entries.size())).valid);
}

// Up to two channels each way keep the plain name, more add the pair to it. A third channel alone
// makes no second pair, so 3 in and 2 out give just "(1/2)". The larger side sets the number of
// pairs: with 4 in and 2 out the second entry starts at channel 2, where inputs remain but no
// outputs, hence 4 and 0.
INSTANTIATE_TEST_SUITE_P(
    Drivers, EnumerationTable,
    ::testing::Values(
        EnumerationCase{"TwoByTwo", "Studio Box", Channels(2, 2), {{"Studio Box", 2, 2, 0, false}}},
        EnumerationCase{"ThreeInputs", "Studio Box", Channels(3, 2), {{"Studio Box (1/2)", 3, 2, 0, false}}},
        EnumerationCase{"EightByEight", "Octo", Channels(8, 8),
                        {{"Octo (1/2)", 8, 8, 0, false},
                         {"Octo (3/4)", 8, 8, 2, false},
                         {"Octo (5/6)", 8, 8, 4, false},
                         {"Octo (7/8)", 8, 8, 6, false}}},
        EnumerationCase{"FourInTwoOut", "Quad", Channels(4, 2),
                        {{"Quad (1/2)", 4, 2, 0, false}, {"Quad (3/4)", 4, 0, 2, false}}},
        EnumerationCase{"EightInFourOut", "Octo In", Channels(8, 4),
                        {{"Octo In (1/2)", 8, 4, 0, false},
                         {"Octo In (3/4)", 8, 4, 2, false},
                         {"Octo In (5/6)", 8, 0, 4, false},
                         {"Octo In (7/8)", 8, 0, 6, false}}},
        EnumerationCase{"FourInEightOut", "Octo Out", Channels(4, 8),
                        {{"Octo Out (1/2)", 4, 8, 0, false},
                         {"Octo Out (3/4)", 4, 8, 2, false},
                         {"Octo Out (5/6)", 0, 8, 4, false},
                         {"Octo Out (7/8)", 0, 8, 6, false}}},
        EnumerationCase{"Product", "XMOS USB Audio 2.0", Channels(2, 2),
                        {{"Trevalon-200", 2, 2, 0, true}}},
        EnumerationCase{"ProductWithPairs", "XMOS USB Audio 2.0 (8ch)", Channels(4, 4),
                        {{"Trevalon-200 (1/2)", 4, 4, 0, true}, {"Trevalon-200 (3/4)", 4, 4, 2, true}}}),
    [](const ::testing::TestParamInfo<EnumerationCase>& info) { return info.param.name; });

// The rates come out in the port's own ascending order, not in the driver's. 1234 is missing
// although the driver would accept it, so the port asks about a list of its own and does not learn
// rates from the driver. A driver that refuses them all stays valid and gets five assumed rates.
TEST_F(SoundTest, ProbeRatesInOrderAndAssumedRatesWhenNoneIsAccepted) {
    ManualSpec some;
    some.rates = {192000, 44100, 8000, 1234};
    RegisterManual("Some Rates", some);
    ManualSpec none;
    // Replaces the default 44100 and 48000, so that each probe is refused.
    none.rates = {};
    RegisterManual("No Rates", none);
    TASIOSoundPort port;
    const TAsioDevice& a = port.Device(0);
    // Must hold before three values are copied out of the array by pointer.
    ASSERT_EQ(a.sampleRateCount, 3);
    EXPECT_EQ(std::vector<double>(a.sampleRates, a.sampleRates + 3), (std::vector<double>{8000, 44100, 192000}));
    const TAsioDevice& b = port.Device(1);
    ASSERT_EQ(b.sampleRateCount, 5);
    EXPECT_EQ(std::vector<double>(b.sampleRates, b.sampleRates + 5),
              (std::vector<double>{44100, 48000, 88200, 96000, 192000}));
    EXPECT_TRUE(b.valid);
}

// A type the capture cannot convert makes the entry invalid and leaves it without a channel table,
// while its slot in the device list remains.
TEST_F(SoundTest, SampleTypesDecideValidity) {
    struct Case {
        const char* name;
        std::int32_t type;
        bool valid;
    };
    const Case cases[] = {{"Int16", abi::kInt16Lsb, true}, {"Int24", abi::kInt24Lsb, true},
                          {"Int32", abi::kInt32Lsb, true}, {"Float32", 19, false}, {"Int32MSB", 8, false}};
    for (const Case& c : cases) {
        ManualSpec spec;
        spec.sampleType = c.type;
        RegisterManual(c.name, spec);
    }
    // One port sees all five drivers at once. The table follows the order of registration, so
    // index i is also the index into cases.
    TASIOSoundPort port;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(port.Device(i).valid, cases[i].valid);
        EXPECT_EQ(port.Device(i).channelInfos != nullptr, cases[i].valid);
    }
}

TEST_F(SoundTest, DriverThatFailsToLoadShowsTheBoxAndKeepsItsSlot) {
    // Has to be in place before the port exists, since the first box is raised during
    // construction.
    testsupport::MessageBoxCapture boxes;
    // The name is registered, but its factory returns null: the driver is listed and then fails to
    // load.
    sound::driver::RegisterInProcessDriver("Broken Driver", "{00000000-0000-0000-0000-000000000001}",
                                          []() -> void* { return nullptr; });
    RegisterManual("Good Driver", ManualSpec{});
    TASIOSoundPort port;
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_FALSE(port.Device(0).valid);
    EXPECT_STREQ(port.Device(0).driverName, "Broken Driver");
    // The failed driver still takes index 0, so the good one stays at index 1 and the indexes
    // match the driver list.
    EXPECT_TRUE(port.Device(1).valid);
    EXPECT_FALSE(port.HasInputs(0));
    // Works on one copy of the list, and the assertion below guards the access to its first
    // element.
    const auto shown = boxes.Boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].text, u"Failure on loadAsioDriver() for Device: Broken Driver\n");
    EXPECT_EQ(shown[0].caption, u"Trevalon-200 Calibration Utility");
    EXPECT_EQ(shown[0].flags, platform::kMbOk | platform::kMbIconError);
    EXPECT_EQ(shown[0].owner, nullptr);
    // Every enumeration asks again; without a ready driver every count enumerates.
    EXPECT_EQ(port.GetDeviceCount(), 2);
    // The count above enumerated again, failed on the same driver and raised a second box.
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

// Loading succeeds here and init answers 0. Unlike a failed load, this shows no box; the entry is
// just not valid.
TEST_F(SoundTest, DriverThatFailsToInitialiseIsSilentlyNotValid) {
    testsupport::MessageBoxCapture boxes;
    ManualSpec spec;
    spec.failInit = true;
    RegisterManual("Sleepy", spec);
    TASIOSoundPort port;
    ASSERT_EQ(port.GetDeviceCount(), 1);
    EXPECT_FALSE(port.Device(0).valid);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A driver without channels gets no channel table that would then be read at its first record.
TEST_F(SoundTest, DriverWithoutChannelsIsNotValid) {
    RegisterManual("Empty", Channels(0, 0));
    // One bad count spoils the whole entry: HasOutputs is false as well, although the driver
    // reports 2 outputs.
    RegisterManual("Negative", Channels(-2, 2));
    TASIOSoundPort port;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(port.Device(i).valid);
        EXPECT_EQ(port.Device(i).channelInfos, nullptr);
        EXPECT_FALSE(port.HasInputs(i));
        EXPECT_FALSE(port.HasOutputs(i));
    }
}

// Padded to three digits, so 7 gives "Driver 007" and the names have equal length and sort in the
// order of their numbers.
std::string DriverName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Driver %03d", i);
    return name;
}

// Of 300 drivers the first 255 fill entries 0 to 254. Drivers 255 to 299 each go into entry 255 in
// turn, so it ends up holding number 299 while the count stays at 256.
TEST_F(SoundTest, MoreDriversThanTheTableCountAsItsSizeAndReuseTheLastEntry) {
    for (int i = 0; i < 300; ++i) RegisterManual(DriverName(i), ManualSpec{});
    TASIOSoundPort port;
    EXPECT_EQ(port.GetDeviceCount(), 256);
    EXPECT_EQ(std::string(port.Device(254).driverName), DriverName(254));
    EXPECT_EQ(std::string(port.Device(255).driverName), DriverName(299));
    EXPECT_TRUE(port.Device(255).valid);
    // An index at or beyond the table size gets a plain false; 256 is the first such index.
    EXPECT_FALSE(port.HasInputs(256));
    EXPECT_FALSE(port.IsProductDevice(300));
}

// A pair driver arriving when only the last entry is left: the entry keeps its own name and its
// channel table; no copy of it lands on itself.
TEST_F(SoundTest, NoPairCopiesInTheLastEntry) {
    // These fill entries 0 to 254 with one entry each. "Octo" then takes entry 255, and "Octo Two"
    // replaces it there, with no room for the other three pairs of either.
    for (int i = 0; i < 255; ++i) RegisterManual(DriverName(i), ManualSpec{});
    RegisterManual("Octo", Channels(8, 8));
    RegisterManual("Octo Two", Channels(8, 8));
    TASIOSoundPort port;
    EXPECT_EQ(port.GetDeviceCount(), 256);
    const TAsioDevice& last = port.Device(255);
    EXPECT_STREQ(last.driverName, "Octo Two");
    EXPECT_STREQ(last.displayName, "Octo Two (1/2)");
    EXPECT_EQ(last.firstChannel, 0);
    ASSERT_NE(last.channelInfos, nullptr);
    EXPECT_EQ(last.inputChannels, 8);
}

TEST_F(SoundTest, LongDriverNamesStayBoundedAndTerminated) {
    const std::string longName(300, 'x');
    RegisterManual(longName, Channels(8, 8));
    TASIOSoundPort port;
    // The driver cannot be found under its truncated name: it does not load, and has no pairs.
    ASSERT_EQ(port.GetDeviceCount(), 1);
    // 300 characters are cut to 255, which leaves the last byte of a 256-byte field for the
    // terminator. The display name is bounded in the same way.
    EXPECT_EQ(std::strlen(port.Device(0).driverName), 255u);
    EXPECT_EQ(std::strlen(port.Device(0).displayName), 255u);
    EXPECT_FALSE(port.Device(0).valid);
}

}  // namespace
}  // namespace soundtest
