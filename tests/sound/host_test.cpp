// The host layer: the driver list, one loaded driver at a time, the calls forwarded through the
// driver's method table, and the records laid out as drivers expect them.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "sound/driver/asio_driver.h"
#include "sound/asio_host.h"
#include "tests/sound/driver_fixture.h"

namespace soundtest {
namespace {

using sound::driver::AsioDriverMethods;

// On 32-bit Windows the driver's methods are __thiscall: the host's table says so explicitly,
// and g++ gives a driver's ordinary member functions exactly that type (on other targets the
// attribute is empty and the check holds trivially).
static_assert(std::is_same<decltype(&sim::SimulatedAudioDriver::canSampleRate),
                           abi::Error (PLATFORM_MEMBER_CALL sim::SimulatedAudioDriver::*)(double)>::value,
              "driver methods use the host's member calling convention");
// Compares the exact member pointer type, so a changed parameter, return type or calling
// convention stops the build. At run time the same mismatch would corrupt a call made through the
// method table.
static_assert(std::is_same<decltype(&ManualDriver::getBufferSize),
                           abi::Error (PLATFORM_MEMBER_CALL ManualDriver::*)(std::int32_t*, std::int32_t*,
                                                                              std::int32_t*, std::int32_t*)>::value,
              "driver methods use the host's member calling convention");
// The three IUnknown methods have a convention of their own, separate from the one of the driver's
// other methods, so they need their own check.
static_assert(std::is_same<decltype(&ManualDriver::Release),
                           std::uint32_t (PLATFORM_COM_CALL ManualDriver::*)()>::value,
              "IUnknown methods use the COM calling convention");

// One field's offset as the host's record has it, as the driver's record has it, and as a fixed
// number for 4-byte and for 8-byte pointers.
struct LayoutCase {
    const char* field;
    std::size_t hostOffset;
    std::size_t driverOffset;
    std::size_t offset32;
    std::size_t offset64;
};

// Selects the expected column, since records with pointers in them differ between 32-bit and
// 64-bit builds.
constexpr bool kPointers64 = sizeof(void*) == 8;

TEST(AsioRecords, HostAndDriverAgreeOnEveryOffset) {
    // The driver side of the DriverInfo rows is written as numbers and not taken from a record.
    // The error text starts at 40 and is 124 bytes long, so sysRef follows at 164; an 8-byte
    // pointer has to be aligned, which moves it to 168. In Callbacks, asioMessage is the third
    // pointer, at 2 * 4 = 8 or 2 * 8 = 16.
    const LayoutCase cases[] = {
        {"DriverInfo.asioVersion", offsetof(ASIODriverInfo, asioVersion), 0, 0, 0},
        {"DriverInfo.name", offsetof(ASIODriverInfo, name), 8, 8, 8},
        {"DriverInfo.errorMessage", offsetof(ASIODriverInfo, errorMessage), 40, 40, 40},
        {"DriverInfo.sysRef", offsetof(ASIODriverInfo, sysRef), kPointers64 ? 168u : 164u, 164, 168},
        {"ChannelInfo.isInput", offsetof(ASIOChannelInfo, isInput), offsetof(abi::ChannelInfo, isInput), 4, 4},
        {"ChannelInfo.type", offsetof(ASIOChannelInfo, type), offsetof(abi::ChannelInfo, type), 16, 16},
        {"ChannelInfo.name", offsetof(ASIOChannelInfo, name), offsetof(abi::ChannelInfo, name), 20, 20},
        {"BufferInfo.channelNum", offsetof(ASIOBufferInfo, channelNum), offsetof(abi::BufferInfo, channelNum), 4, 4},
        {"BufferInfo.buffers", offsetof(ASIOBufferInfo, buffers), offsetof(abi::BufferInfo, buffers), 8, 8},
        {"ClockSource.name", offsetof(ASIOClockSource, name), offsetof(abi::ClockSource, name), 16, 16},
        {"Time.timeInfo", offsetof(ASIOTime, timeInfo), offsetof(abi::Time, timeInfo), 16, 16},
        {"TimeInfo.systemTime", offsetof(AsioTimeInfo, systemTime), offsetof(abi::TimeInfo, systemTime), 8, 8},
        {"TimeInfo.samplePosition", offsetof(AsioTimeInfo, samplePosition), offsetof(abi::TimeInfo, samplePosition), 16, 16},
        {"TimeInfo.sampleRate", offsetof(AsioTimeInfo, sampleRate), offsetof(abi::TimeInfo, sampleRate), 24, 24},
        {"TimeInfo.flags", offsetof(AsioTimeInfo, flags), offsetof(abi::TimeInfo, flags), 32, 32},
        {"Time.timeCode", offsetof(ASIOTime, timeCode), offsetof(abi::Time, timeCode), 64, 64},
        {"TimeCode.flags", offsetof(ASIOTimeCode, flags), offsetof(abi::TimeCode, flags), 16, 16},
        {"Callbacks.asioMessage", offsetof(ASIOCallbacks, asioMessage), offsetof(abi::Callbacks, asioMessage),
         8, 16},
        {"Callbacks.bufferSwitchTimeInfo", offsetof(ASIOCallbacks, bufferSwitchTimeInfo),
         offsetof(abi::Callbacks, bufferSwitchTimeInfo), 12, 24},
    };
    // The first check finds a host record that differs from the driver's. The second finds the
    // case where both have moved together and still agree with each other.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.hostOffset, c.driverOffset);
        EXPECT_EQ(c.hostOffset, kPointers64 ? c.offset64 : c.offset32);
    }
    // Sizes matter besides offsets, because buffer records are passed as an array and the driver
    // steps through it by its own record size. A buffer record has 8 bytes of numbers and two
    // pointers: 8 + 2 * 4 = 16 or 8 + 2 * 8 = 24.
    EXPECT_EQ(sizeof(ASIOChannelInfo), 52u);
    EXPECT_EQ(sizeof(ASIOBufferInfo), kPointers64 ? 24u : 16u);
    EXPECT_EQ(sizeof(ASIOClockSource), 48u);
    EXPECT_EQ(sizeof(ASIOTime), sizeof(abi::Time));
    EXPECT_EQ(sizeof(AsioTimeInfo), 48u);
    EXPECT_EQ(sizeof(ASIOTimeCode), 88u);
    EXPECT_EQ(sizeof(ASIOTime), 152u);
    // The method table: IUnknown's three, then the driver's 21, one pointer each.
    EXPECT_EQ(sizeof(AsioDriverMethods), 24 * sizeof(void*));
    // The slot number is the contract: a method moved in the table would make the host call a
    // different one. init comes straight after the three IUnknown slots 0 to 2, and outputReady
    // takes the last slot, 23.
    EXPECT_EQ(offsetof(AsioDriverMethods, init), 3 * sizeof(void*));
    EXPECT_EQ(offsetof(AsioDriverMethods, outputReady), 23 * sizeof(void*));
}

// Without a loaded driver each of these calls has to answer by itself and must not reach for a
// method table.
TEST_F(SoundTest, EveryCallAnswersNotPresentWithoutADriver) {
    // Drops whatever may be loaded. Its answer is ignored because it depends on the state before;
    // the exit further down must answer ASE_NotPresent.
    ASIOExit();
    std::int32_t a = 0, b = 0, c = 0, d = 0;
    ASIODriverInfo info{};
    ASIOChannelInfo channel{};
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    double rate = 0;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_EQ(ASIOExit(), ASE_NotPresent);
    EXPECT_EQ(ASIOStart(), ASE_NotPresent);
    EXPECT_EQ(ASIOStop(), ASE_NotPresent);
    EXPECT_EQ(ASIOGetChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    EXPECT_EQ(ASIOCanSampleRate(48000), ASE_NotPresent);
    EXPECT_EQ(ASIOGetSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(ASIOSetSampleRate(48000), ASE_NotPresent);
    EXPECT_EQ(ASIOGetChannelInfo(&channel), ASE_NotPresent);
    // Null arguments do no harm here: the missing driver is answered before they matter.
    EXPECT_EQ(ASIOCreateBuffers(nullptr, 0, 0, nullptr), ASE_NotPresent);
    EXPECT_EQ(ASIODisposeBuffers(), ASE_NotPresent);
    EXPECT_EQ(ASIOGetSamplePosition(&position, &stamp), ASE_NotPresent);
}

TEST_F(SoundTest, DriverListNamesInOrderAndEndsAfterTheLast) {
    RegisterManual("Alpha", ManualSpec{});
    RegisterManual("Beta", ManualSpec{});
    // Made after both registrations, so that the list has them.
    AsioDrivers list;
    char name[256];
    ASSERT_EQ(list.asioGetDriverName(0, name, 256), 0);
    EXPECT_STREQ(name, "Alpha");
    ASSERT_EQ(list.asioGetDriverName(1, name, 256), 0);
    EXPECT_STREQ(name, "Beta");
    EXPECT_NE(list.asioGetDriverName(2, name, 256), 0);
    EXPECT_NE(list.asioGetDriverName(-1, name, 256), 0);
    // A name that does not fit is cut and still terminated, and the call still succeeds: 4 bytes
    // hold "Alp" and the zero.
    char small[4];
    ASSERT_EQ(list.asioGetDriverName(0, small, 4), 0);
    EXPECT_STREQ(small, "Alp");
}

// Reference counts show who holds a driver. The fixture's LiveDriver owns one reference and a load
// adds one, so 2 means loaded and 1 means unloaded again.
TEST_F(SoundTest, OneDriverAtATimeAndCallsReachIt) {
    LiveDriver<ManualDriver> first("First", ManualDriver::Create(ManualSpec{}));
    ManualSpec spec;
    spec.inputs = 6;
    spec.outputs = 4;
    LiveDriver<ManualDriver> second("Second", ManualDriver::Create(spec));
    ASSERT_TRUE(loadAsioDriver("First"));
    EXPECT_EQ(first->references, 2u);
    ASSERT_TRUE(loadAsioDriver("Second"));
    EXPECT_EQ(first->references, 1u) << "loading another driver unloads the first";
    EXPECT_EQ(second->references, 2u);

    ASIODriverInfo info{};
    // The version is an input to the call and has to be set before it; the name and the driver's
    // version are filled in on return.
    info.asioVersion = kAsioHostVersion;
    ASSERT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_STREQ(info.name, "Manual driver");
    EXPECT_EQ(info.driverVersion, 7);
    std::int32_t in = 0, out = 0;
    ASSERT_EQ(ASIOGetChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 6);
    EXPECT_EQ(out, 4);
    std::int32_t mn = 0, mx = 0, pref = 0, gran = 0;
    ASSERT_EQ(ASIOGetBufferSize(&mn, &mx, &pref, &gran), ASE_OK);
    EXPECT_EQ(mn, 16);
    EXPECT_EQ(mx, 8192);
    EXPECT_EQ(pref, 512);
    EXPECT_EQ(gran, -1);
    EXPECT_EQ(ASIOCanSampleRate(48000.0), ASE_OK);
    // The half hertz shows that the rate arrives as a full double. Rounded or cut to an integer on
    // the way, it would be accepted as 48000.
    EXPECT_NE(ASIOCanSampleRate(48000.5), ASE_OK);
    EXPECT_EQ(second->probedRates, (std::vector<double>{48000.0, 48000.5}));
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(ASIOGetSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, 512u);
    EXPECT_EQ(stamp.lo, 1000u);

    // A load that fails does not keep the previous driver: the second one is released before the
    // unknown name is given up, so afterwards nothing is loaded.
    EXPECT_FALSE(loadAsioDriver("Nobody"));
    EXPECT_FALSE(asioDriverLoaded());
    EXPECT_EQ(second->references, 1u);
}

// Loading and initialising are separate steps. The load succeeds, then init refuses, and the host
// fetches the text from the driver into errorMessage.
TEST_F(SoundTest, InitFailureGivesTheDriversMessage) {
    ManualSpec spec;
    spec.failInit = true;
    RegisterManual("Failing", spec);
    ASSERT_TRUE(loadAsioDriver("Failing"));
    ASIODriverInfo info{};
    info.asioVersion = kAsioHostVersion;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_STREQ(info.errorMessage, "manual failure");
    // The failed init left the driver loaded, so there is still something to exit, and the answer
    // is ASE_OK and not ASE_NotPresent.
    EXPECT_EQ(ASIOExit(), ASE_OK);
}

}  // namespace
}  // namespace soundtest
