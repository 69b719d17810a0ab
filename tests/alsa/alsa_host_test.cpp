// The host layer's ALSA drivers against the simulated device's ALSA plugin: the PCM is listed as
// the product's driver, captures through the port objects at 48 kHz on the real clock (the
// plugin's own pace), and its faults end a capture cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "sound/driver/in_process/registration.h"
#include "sound/driver/alsa/alsa_capture.h"
#include "platform/utf16.h"
#include "sound/asio_host.h"
#include "sound/sound_port.h"
#include "sound/unit_sound_device.h"
#include "tests/support/capture.h"

namespace {

const TWaveFormat kCapture(48000, 2, 3);

// ALSA reads this configuration (and nothing of the machine's or the user's) from now on.
void UseAlsaConfig(const std::string& config) {
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", config.c_str(), 1), 0);
}

std::string Pcms(const char* file) {
    return std::string(TREVALON_ALSA_TYPE_CONF) + ":" + TREVALON_ALSA_PCMS + "/" + file;
}

class AlsaHost : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseAsioPort();
        sound::driver::UnregisterAllInProcessDrivers();
    }
    void TearDown() override {
        ReleaseAsioPort();
        UseAlsaConfig(std::string(TREVALON_ALSA_PCMS) + "/none.conf");
    }
    // The table entry whose driver name is name; -1 when none.
    static int Find(const std::string& name) {
        for (int i = 0; i < GetDeviceCount(); ++i)
            if (name == GetAsioPort()->Device(i).driverName) return i;
        return -1;
    }
};

double Mean(const TWaveData& w, std::uint32_t channel, std::uint32_t frames) {
    double sum = 0;
    for (std::uint32_t i = 0; i < frames; ++i) sum += w.GetSample(i, channel);
    return sum / frames;
}

// The configuration the project ships, used alone as ALSA's: the product is found by its hint.
TEST_F(AlsaHost, TheShippedConfigurationListsThePluginAsTheProduct) {
    UseAlsaConfig(TREVALON_ALSA_SHIPPED_CONF);
    const int index = Find("XMOS USB Audio (simulated Trevalon-200)");
    ASSERT_GE(index, 0);
    const TAsioDevice& entry = GetAsioPort()->Device(index);
    EXPECT_TRUE(entry.valid);
    EXPECT_TRUE(entry.isProductDevice);
    EXPECT_STREQ(entry.displayName, "Trevalon-200");
    EXPECT_EQ(entry.inputChannels, 2);
    EXPECT_TRUE(DeviceHasInputs(index));
    EXPECT_TRUE(DeviceHasOutputs(index)) << "the dialog looks for the product in both directions";
    EXPECT_EQ(entry.channelInfos[0].type, ASIOSTInt24LSB);
    // The device's rates, and no other.
    EXPECT_EQ(entry.sampleRateCount, 6);  // 8000, 12000, 24000, 48000, 96000, 192000 of the probe
}

struct CaptureCase {
    const char* name;
    const char* pcms;
    const char* driver;
    double left;
    double right;
    double tolerance;
};

class AlsaCapture : public AlsaHost, public ::testing::WithParamInterface<CaptureCase> {};

// One second at 48 kHz through the plugin: the means are the plugin's offsets, in S24_3LE and in
// S32_LE (whose lowest byte carries noise the host drops), and the frames came at the real pace.
TEST_P(AlsaCapture, OneSecondAt48kHzOnTheRealClock) {
    UseAlsaConfig(Pcms(GetParam().pcms));
    const int index = Find(GetParam().driver);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(GetAsioPort()->IsProductDevice(index));
    TSoundInput input(index);
    TWaveData target(48000, kCapture);
    input.SetFormat(kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(input.Start());
    EXPECT_TRUE(testsupport::WaitPatiently([&] { return target.GetPosition() == target.GetLength(); }));
    const auto took = std::chrono::steady_clock::now() - start;
    input.Stop();
    input.Close();
    // A second of audio does not come faster than a second.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_NEAR(Mean(target, 0, 48000), GetParam().left, GetParam().tolerance);
    EXPECT_NEAR(Mean(target, 1, 48000), GetParam().right, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, AlsaCapture,
    ::testing::Values(
        CaptureCase{"S24In3Bytes", "plain.conf", "XMOS USB Audio (simulated Trevalon-200)", -1200, 3400, 0.5},
        CaptureCase{"S32WithNoiseBelowResolution", "quiet.conf",
                    "XMOS USB Audio (simulated Trevalon-200, quiet)", 1234, -5678, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The product among PCMs that merely carry its mark: only the first product description is the
// product's driver, so the port finds it whatever follows it in the list.
TEST_F(AlsaHost, OnlyTheProductsOwnDescriptionMakesTheProduct) {
    UseAlsaConfig(Pcms("decoys.conf"));
    const int product = Find("XMOS USB Audio (simulated Trevalon-200)");
    ASSERT_GE(product, 0);
    for (const char* decoy : {"Headset with XMOS USB Audio inside",
                              "XMOS USB Audio (simulated Trevalon-200, again)"}) {
        SCOPED_TRACE(decoy);
        const int index = Find(decoy);
        ASSERT_GE(index, 0);
        EXPECT_FALSE(GetAsioPort()->IsProductDevice(index));
    }
    EXPECT_TRUE(GetAsioPort()->IsProductDevice(product));
    EXPECT_STREQ(GetAsioPort()->Device(product).displayName, "Trevalon-200");
}

// Which devices are the product's, by what they are: a card's USB id wins over any hint; a hint
// counts only without such a card, and only by a description that begins with the mark.
TEST(AlsaProductChoice, TheCardByItsUsbIdThenTheFirstHintNamedAsTheProduct) {
    using sound::driver::alsa::CaptureDevice;
    const auto card = [](const char* description, const char* usbId) {
        return CaptureDevice{"hw:CARD=x,DEV=0", description, usbId, false, false};
    };
    const auto hint = [](const char* description) {
        return CaptureDevice{"pcm", description, "", true, false};
    };
    struct Case {
        const char* name;
        std::vector<CaptureDevice> devices;
        std::vector<bool> product;
    };
    const Case cases[] = {
        {"CardWinsOverALaterHint",
         {card("XMOS USB Audio (Trevalon-200, hw:CARD=x,DEV=0)", "20b1:2027"),
          hint("XMOS USB Audio (simulated Trevalon-200)")},
         {true, false}},
        {"CardWinsOverAnEarlierHint",
         {hint("XMOS USB Audio (simulated Trevalon-200)"), card("Trevalon", "20b1:2027")},
         {false, true}},
        {"AnotherCardNamedWithTheMarkIsNot",
         {card("XMOS USB Audio 2.0: USB Audio (hw:CARD=y,DEV=0)", "20b1:0008"),
          hint("XMOS USB Audio (simulated Trevalon-200)")},
         {false, true}},
        {"ACardWithoutUsbIdNamedWithTheMarkIsNot",
         {card("XMOS USB Audio: PCM (hw:CARD=z,DEV=0)", "")},
         {false}},
        {"TheMarkInsideAHintIsNot",
         {hint("Headset with XMOS USB Audio inside"), hint("XMOS USB Audio (simulated Trevalon-200)")},
         {false, true}},
        {"OnlyTheFirstHint",
         {hint("XMOS USB Audio (first)"), hint("XMOS USB Audio (second)")},
         {true, false}},
        {"None", {hint("default"), card("HDA Intel PCH: ALC (hw:CARD=PCH,DEV=0)", "")}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CaptureDevice> devices = c.devices;
        sound::driver::alsa::MarkProductDevices(&devices);
        std::vector<bool> product;
        for (const CaptureDevice& device : devices) product.push_back(device.product);
        EXPECT_EQ(product, c.product);
    }
}

// A PCM another program holds: listed, not valid, so no port captures from it.
TEST_F(AlsaHost, ABusyDeviceIsListedButNotValid) {
    UseAlsaConfig(Pcms("busy.conf"));
    const int index = Find("XMOS USB Audio (simulated Trevalon-200, held by another program)");
    ASSERT_GE(index, 0);
    EXPECT_FALSE(GetAsioPort()->Device(index).valid);
    EXPECT_FALSE(DeviceHasInputs(index));
}

TEST_F(AlsaHost, ADeviceWithout48kHzDoesNotStart) {
    UseAlsaConfig(Pcms("refuses48k.conf"));
    const int index = Find("XMOS USB Audio (simulated Trevalon-200 at 44100 Hz)");
    ASSERT_GE(index, 0);
    TSoundInput input(index);
    TWaveData target(4800, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    EXPECT_FALSE(input.Start());
    input.Close();
    EXPECT_EQ(target.GetPosition(), 0u);
}

struct FaultCase {
    const char* name;
    const char* pcms;
    const char* driver;
    const char* says;
};

class AlsaFault : public AlsaHost, public ::testing::WithParamInterface<FaultCase> {};

// The fault two seconds in ends the stream there: no frame after it, a box that says why, and
// Stop and Close return.
TEST_P(AlsaFault, EndsTheStreamWithABoxAndNoFrameAfterIt) {
    testsupport::MessageBoxCapture boxes;
    UseAlsaConfig(Pcms(GetParam().pcms));
    const int index = Find(GetParam().driver);
    ASSERT_GE(index, 0);
    TSoundInput input(index);
    TWaveData target(192000, kCapture);
    ASSERT_TRUE(input.Open(kCapture));
    ASSERT_TRUE(input.Record(&target));
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return !boxes.Boxes().empty(); }));
    const std::uint32_t position = target.GetPosition();
    EXPECT_LE(position, 96000u);
    // The driver delivers what came before the fault; its capture buffer (16 periods of 512) is
    // as far as a busy machine may have let it lag.
    EXPECT_GE(position, 96000u - 16 * 512u);
    const auto box = boxes.Boxes().front();
    EXPECT_EQ(box.caption, u"ALSA capture");
    EXPECT_NE(box.text.find(platform::Utf8ToUtf16(GetParam().says)), std::u16string::npos);
    EXPECT_EQ(box.flags & platform::kMbIconError, platform::kMbIconError);
    input.Stop();
    input.Close();
    EXPECT_EQ(target.GetPosition(), position);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AlsaFault,
    ::testing::Values(FaultCase{"Overrun", "overrun.conf", "XMOS USB Audio (simulated Trevalon-200, overrun)",
                                "an overrun lost samples"},
                      FaultCase{"Unplugged", "vanish.conf", "XMOS USB Audio (simulated Trevalon-200, unplugged)",
                                "the device is gone"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string DriverNameAt(int index) { return index < 0 ? "" : GetAsioPort()->Device(index).driverName; }

// Each unit's sound device is the one on its USB port, never the first or the last of the product's.
// The station the plugin's unit PCMs stand for (TESSEL_SIMULATE_UNITS) while it lives.
class StationUnits {
public:
    explicit StationUnits(const char* units) { setenv("TESSEL_SIMULATE_UNITS", units, 1); }
    ~StationUnits() { unsetenv("TESSEL_SIMULATE_UNITS"); }
};

TEST_F(AlsaHost, AUnitsSoundDeviceIsTheOneOnItsPort) {
    StationUnits units("3");
    UseAlsaConfig(Pcms("station_reversed.conf"));
    struct Case {
        const char* serial;
        const char* port;
        const char* driver;  // empty: none
    };
    const Case cases[] = {
        {"SIM0000001", "sim-1", "XMOS USB Audio (simulated Trevalon-200)"},
        {"SIM0000002", "sim-2", "XMOS USB Audio (simulated Trevalon-200, unit 2)"},
        {"SIM0000003", "sim-3", "XMOS USB Audio (simulated Trevalon-200, unit 3)"},
        {"SIM0000004", "sim-4", ""},
        {"TRV-0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string failure;
        const std::int32_t index = sound::FindUnitSoundDevice(c.serial, c.port, &failure);
        EXPECT_EQ(DriverNameAt(index), c.driver);
        if (c.driver[0] != '\0') {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(DeviceHasInputs(index));
            EXPECT_EQ(GetAsioPort()->DriverPort(index), c.port);
        } else {
            EXPECT_EQ(failure, std::string("no sound device of unit ") + c.serial);
        }
    }
}

// The shipped station configuration: one PCM per unit, each the product's, on its own port.
TEST_F(AlsaHost, TheStationConfigurationHasAPcmPerUnitOnItsPort) {
    StationUnits units("8");
    UseAlsaConfig(TREVALON_ALSA_STATION_CONF);
    for (int unit = 1; unit <= 8; ++unit) {
        SCOPED_TRACE(unit);
        const std::string port = "sim-" + std::to_string(unit);
        const std::int32_t index = sound::FindUnitSoundDevice("S", port, nullptr);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(GetAsioPort()->IsProductDevice(index));
        EXPECT_TRUE(DeviceHasInputs(index));
        EXPECT_EQ(sound::driver::alsa::PortOfPcm(unit == 1 ? "trevalon" : "trevalon_" + std::to_string(unit)), port);
    }
}

// Units the station does not simulate have no sound device either: with one unit, only unit 1's
// PCM opens, and the dialog's rule (the product's device) finds that one.
TEST_F(AlsaHost, AUnitTheStationDoesNotSimulateHasNoSoundDevice) {
    UseAlsaConfig(TREVALON_ALSA_STATION_CONF);
    const std::int32_t first = sound::FindUnitSoundDevice("SIM0000001", "sim-1", nullptr);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(DeviceHasInputs(first));
    for (int unit = 2; unit <= 8; ++unit) {
        SCOPED_TRACE(unit);
        const std::int32_t index = sound::FindUnitSoundDevice("S", "sim-" + std::to_string(unit), nullptr);
        ASSERT_GE(index, 0);
        EXPECT_FALSE(DeviceHasInputs(index));
    }
}

// A card's port is the USB device its interface sits on, read through sysfs's links.
TEST(UsbPortOfCard, IsTheUsbDeviceAboveTheCardsInterface) {
    const std::string root = ::testing::TempDir() + "/usb-port-sysfs-" + std::to_string(::getpid());
    const std::string usb = root + "/devices/pci0000:00/0000:00:14.0/usb1/1-2.4";
    std::filesystem::create_directories(usb + "/1-2.4:1.0");
    std::filesystem::create_directories(root + "/devices/platform/snd-dummy");
    std::ofstream(usb + "/idVendor") << "20b1\n";
    std::filesystem::create_directories(root + "/class/sound/card1");
    std::filesystem::create_directories(root + "/class/sound/card2");
    std::filesystem::create_symlink(usb + "/1-2.4:1.0", root + "/class/sound/card1/device");
    std::filesystem::create_symlink(root + "/devices/platform/snd-dummy", root + "/class/sound/card2/device");
    EXPECT_EQ(sound::driver::alsa::UsbPortOfCard(1, root), "1-2.4");
    EXPECT_EQ(sound::driver::alsa::UsbPortOfCard(2, root), "");  // not on USB
    EXPECT_EQ(sound::driver::alsa::UsbPortOfCard(3, root), "");  // no such card
    std::filesystem::remove_all(root);
}

}  // namespace
