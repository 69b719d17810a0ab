// The calibration dialog recording from the simulated device's ALSA plugin through the host
// layer's ALSA driver: a whole measurement, and each of the device's faults ending bounded on the
// dialog's failure path with nothing shown as a result.
#include <cstdlib>
#include <string>

#include "sound/driver/alsa/alsa_capture.h"
#include "platform/utf16.h"
#include "tests/app/dialog_fixture.h"

namespace apptest {
namespace {

constexpr char16_t kProgramCaption[] = u"Trevalon-200 Calibration Utility";

class AlsaDialog : public DialogTest {
protected:
    // ALSA reads only the plugin's type and the given PCMs from now on.
    void UsePcms(const char* file) {
        const std::string config =
            std::string(TREVALON_ALSA_TYPE_CONF) + ":" + TREVALON_ALSA_PCMS + "/" + file;
        ASSERT_EQ(setenv("ALSA_CONFIG_PATH", config.c_str(), 1), 0);
    }
    void TearDown() override {
        DialogTest::TearDown();
        setenv("ALSA_CONFIG_PATH", (std::string(TREVALON_ALSA_PCMS) + "/none.conf").c_str(), 1);
    }
    bool BoxShown(const std::u16string& caption, const std::u16string& text) const {
        for (const auto& box : boxes.Boxes())
            if (box.caption == caption && box.text.find(text) != std::u16string::npos) return true;
        return false;
    }
};

// Four seconds of the plugin's signal at its real pace: the dialog shows its offsets.
TEST_F(AlsaDialog, MeasuresTheOffsetsOfThePlugin) {
    UsePcms("quiet.conf");
    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), "1234 -5678");
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A press opens no PCM but the product's, however many others there are (decoys that carry the
// product's mark among them): each open took time on the window thread and may take a device
// from whoever plays on it.
TEST_F(AlsaDialog, PressOpensOnlyTheProduct) {
    UsePcms("decoys.conf");
    OpenDialog();
    const std::size_t opens = sound::driver::alsa::PcmsOpened().size();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    const std::vector<std::string> opened = sound::driver::alsa::PcmsOpened();
    ASSERT_GT(opened.size(), opens);
    for (std::size_t i = opens; i < opened.size(); ++i) EXPECT_EQ(opened[i], "trevalon") << i;
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure");
}

// Each press lists the sound devices once, whatever came before it: the first press, one after
// an abort (the port still holds its driver) and one after a finished measurement. Every further
// listing was another pass over the cards and hints on the window thread.
TEST_F(AlsaDialog, EachPressListsTheDevicesOnce) {
    UsePcms("quiet.conf");
    OpenDialog();
    const auto listingsOfAPress = [&] {
        const unsigned before = sound::driver::alsa::DeviceListings();
        EXPECT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
        EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
        return sound::driver::alsa::DeviceListings() - before;
    };
    EXPECT_EQ(listingsOfAPress(), 1u) << "the first press";
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(listingsOfAPress(), 1u) << "a press after an abort";
    ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    EXPECT_EQ(Offsets(), "1234 -5678");
    EXPECT_EQ(listingsOfAPress(), 1u) << "a press after a finished measurement";
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The device refuses what the recording needs before it begins: no recording starts, the boxes
// keep what they showed, and a box says why; "not connected" only for a device that is not there.
struct RefusalCase {
    const char* name;
    const char* pcms;
    const char16_t* box;
};

class AlsaRefusal : public AlsaDialog, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AlsaRefusal, StartsNoRecordingAndKeepsTheOffsets) {
    UsePcms(GetParam().pcms);
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "7");
    ui.Type(IDC_OFFSET_RIGHT, "8");
    const unsigned listings = sound::driver::alsa::DeviceListings();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(sound::driver::alsa::DeviceListings() - listings, 1u) << "a refused press lists once too";
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure Offset");
    EXPECT_FALSE(dialog->IsMeasuringOffset());
    EXPECT_FALSE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    EXPECT_EQ(Offsets(), "7 8");
    EXPECT_TRUE(BoxShown(kProgramCaption, GetParam().box));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AlsaRefusal,
    ::testing::Values(RefusalCase{"No48kHz", "refuses48k.conf",
                                  u"did not start: the audio driver refused to stream at 48000 Hz "
                                  u"(trevalon_44k does not record at 48000 Hz)."},
                      RefusalCase{"HeldByAnotherProgram", "busy.conf",
                                  u"sound device cannot be used: trevalon_busy is busy: another "
                                  u"program uses it."},
                      RefusalCase{"NotThere", "none.conf", u"Trevalon-200 hardware not connected"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device fails two seconds into the recording, inside the evaluation window: the driver's box
// says why, the recording stands where the fault left it, and the operator's abort ends it with
// no offsets shown.
struct MidRecordingCase {
    const char* name;
    const char* pcms;
    const char16_t* says;
};

class AlsaMidRecording : public AlsaDialog, public ::testing::WithParamInterface<MidRecordingCase> {};

TEST_P(AlsaMidRecording, EndsTheRecordingWithABoxAndShowsNoOffsets) {
    UsePcms(GetParam().pcms);
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "7");
    ui.Type(IDC_OFFSET_RIGHT, "8");
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    EXPECT_EQ(Offsets(), " ");
    ASSERT_TRUE(PumpPatiently([&] { return BoxShown(u"ALSA capture", GetParam().says); }));
    // Past the fault nothing arrives: the bar stays at two seconds (50), below the finish.
    ui.PumpFor(500);
    EXPECT_LE(ui.ProgressPosition(IDC_PROGRESS), 50);
    EXPECT_EQ(Offsets(), " ");
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure");
    EXPECT_FALSE(dialog->IsMeasuringOffset());
    ui.PumpFor(500);
    EXPECT_EQ(Offsets(), " ");
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AlsaMidRecording,
    ::testing::Values(MidRecordingCase{"Overrun", "overrun.conf", u"an overrun lost samples"},
                      MidRecordingCase{"Unplugged", "vanish.conf", u"the device is gone"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
