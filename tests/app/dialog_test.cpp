// The calibration dialog end to end: opening, the DC offset measurement against the simulated
// driver, storing and reading the offsets in the simulated device, and what the operator can do
// besides.
#include <array>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/byte_order.h"

#include "tests/app/dialog_fixture.h"

namespace apptest {
namespace {

using ui::Rect;

constexpr std::array<int, 12> kTwelveButtons = {
    IDC_MEASURE_OFFSET, IDC_READ_FROM_DAQ,     IDC_SAVE_TO_DAQ,      IDC_START,
    IDC_PASTE_DT,       IDC_MEASURE_INPUT_LEVELS, IDC_SAVE_INPUT_CAL, IDC_SAVE_OUTPUT_CAL,
    IDC_CLEAR_CAL_VALUES, IDC_VIEW_CAL_VALUES, IDC_LOG_CAL_VALUES,  IDC_VIEW_LOG_FILE};
constexpr std::array<int, 12> kEmptiedTexts = {IDC_OFFSET_LEFT, IDC_OFFSET_RIGHT,
                                               IDC_OUTPUT_STATUS_LEFT, IDC_OUTPUT_STATUS_RIGHT,
                                               1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043};

// Which of the twelve buttons are enabled, as a string of 0 and 1 in the order above.
std::string EnabledButtons(const ui::HeadlessWindowSystem& ui) {
    std::string pattern;
    for (int id : kTwelveButtons) pattern += ui.IsEnabled(id) ? '1' : '0';
    return pattern;
}

constexpr const char* kAllEnabled = "111111111111";
constexpr const char* kOnlyAbort = "100000000000";

constexpr char16_t kSaveFailed[] = u"Save to DAQ failed: the offsets were not stored.";
constexpr char16_t kReadFailed[] = u"Read from DAQ failed: the offsets were not read.";
constexpr char16_t kProgramCaption[] = u"Trevalon-200 Calibration Utility";

void ExpectOneErrorBox(const std::vector<platform::MessageBoxRequest>& shown,
                       const std::u16string& text) {
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].caption, kProgramCaption);
    EXPECT_EQ(shown[0].flags, platform::kMbIconError);
}

// ---- Opening ---------------------------------------------------------------------------------

using Opening = DialogTest;

TEST_F(Opening, ShowsEmptyOffsetsAndStatusTextsABarAtZeroAndEveryButtonEnabled) {
    RegisterDriver(sim::AudioDriverOptions{});
    OpenDialog();
    for (int id : kEmptiedTexts) EXPECT_EQ(ui.Text(id), "") << id;
    EXPECT_EQ(ui.ProgressPosition(IDC_PROGRESS), 0);
    EXPECT_EQ(EnabledButtons(ui), kAllEnabled);
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure Offset");
    EXPECT_TRUE(dialog->Daq().IsConnected());
    // The application icon, big and small.
    EXPECT_NE(ui.IconOf(ui::kIconBig), nullptr);
    EXPECT_EQ(ui.IconOf(ui::kIconBig), ui.IconOf(ui::kIconSmall));
}

TEST_F(Opening, ShrinksTo420By154PixelsCentredWithTheOffsetGroupInView) {
    OpenDialog();
    const Rect window = ui.GetWindowRect(ui.ActiveDialog());
    EXPECT_EQ(window.Width(), 420);
    EXPECT_EQ(window.Height(), 154);
    const Rect area = ui.GetWorkArea();
    EXPECT_EQ(window.left, (area.Width() - 420) / 2);
    EXPECT_EQ(window.top, (area.Height() - 154) / 2);
    // The offset group's controls lie inside the client area, the output group's do not.
    const Rect client = ui.GetClientRect(ui.ActiveDialog());
    for (int id : {IDC_OFFSET_LEFT, IDC_OFFSET_RIGHT, IDC_MEASURE_OFFSET, IDC_READ_FROM_DAQ,
                   IDC_SAVE_TO_DAQ}) {
        const Rect control = ui.ControlRect(id);
        EXPECT_LE(control.right, client.right) << id;
        EXPECT_LE(control.bottom, client.bottom) << id;
    }
    EXPECT_GT(ui.ControlRect(IDC_OUTPUT_LEFT).bottom, client.bottom);
}

// A work area that does not start at the origin: the window opens at its corner and takes the
// width and height that are left of 420 x 154 there.
class OpeningOffTheOrigin : public DialogTest {};

TEST_F(OpeningOffTheOrigin, TakesTheSizeLeftOfTheCornerAt420By154) {
    ui::HeadlessWindowSystem shifted(brindle::DialogTemplates(), Rect{100, 40, 1124, 808});
    ui::InstallWindowSystem(&shifted);
    {
        brindle::CBrindleDlg local;
        ASSERT_TRUE(local.Create(brindle::CBrindleDlg::IDD));
        const Rect window = shifted.GetWindowRect(shifted.ActiveDialog());
        EXPECT_EQ(window.Width(), 320);
        EXPECT_EQ(window.Height(), 114);
        testsupport::FastClock realTime(1.0);
    }
    ui::InstallWindowSystem(&ui);
}

// ---- Measuring -------------------------------------------------------------------------------

struct MeanCase {
    const char* name;
    sim::AudioChannelSignal left;
    sim::AudioChannelSignal right;
    const char* shown;
};

class Measuring : public DialogTest, public ::testing::WithParamInterface<MeanCase> {};

// Means are truncated toward zero: -0.6 shows 0, 2.9 shows 2, -12.7 shows -12, -1199.5 with
// noise shows -1199.
TEST_P(Measuring, ShowsEachChannelsMeanAsAWholeNumber) {
    RegisterDriver(DriverWithMeans(GetParam().left, GetParam().right));
    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Means, Measuring,
    ::testing::Values(MeanCase{"Constant", {100, 0, 0}, {-3, 0, 0}, "100 -3"},
                      MeanCase{"Fractions", {-1, 3, 400}, {2, 3, 900}, "0 2"},
                      MeanCase{"NegativeFraction", {-13, 0, 300}, {-1200, 40, 500}, "-12 -1199"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, DuringARecordingOnlyAbortIsUsableAndAfterwardsEverything) {
    RegisterDriver(DriverWithMeans({-1200, 40, 500}, {3400, 40, 500}));
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "7");
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    EXPECT_EQ(EnabledButtons(ui), kOnlyAbort);
    EXPECT_EQ(Offsets(), " ");
    EXPECT_TRUE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    // The input range of an offset measurement: range code 16, pin bits 0-1 = 2.
    EXPECT_EQ(firmware->PinWord() & 0x3u, 2u);
    // The bar moves while the driver records.
    ASSERT_TRUE(PumpPatiently([&] { return ui.ProgressPosition(IDC_PROGRESS) >= 40; }));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    EXPECT_EQ(Offsets(), "-1199 3400");
    EXPECT_EQ(EnabledButtons(ui), kAllEnabled);
    EXPECT_EQ(ui.ProgressPosition(IDC_PROGRESS), 0);
    EXPECT_FALSE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    // A second measurement reuses the port and records afresh: the driver now delivers another
    // signal (it is loaded again when the capture starts), and only the new one counts.
    RegisterDriver(DriverWithMeans({77, 0, 0}, {-88, 0, 0}));
    Measure();
    EXPECT_EQ(Offsets(), "77 -88");
}

// Only frames 24000 to 167999 count. The driver's stream starts with the recording.
struct DisturbanceCase {
    const char* name;
    std::uint32_t startFrame;
    std::uint32_t frames;
    const char* shown;
};

class Disturbed : public DialogTest, public ::testing::WithParamInterface<DisturbanceCase> {};

TEST_P(Disturbed, CountsOnlyTheMiddleThreeSeconds) {
    sim::AudioDriverOptions options = DriverWithMeans({50, 0, 0}, {-50, 0, 0});
    options.disturbance = sim::AudioDisturbance{GetParam().startFrame, GetParam().frames, 144000};
    RegisterDriver(options);
    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Disturbed,
    ::testing::Values(DisturbanceCase{"FirstHalfSecond", 0, 23000, "50 -50"},
                      DisturbanceCase{"AfterThreeAndAHalf", 169000, 40000, "50 -50"},
                      // 1000 frames inside the window move the mean by 1000 steps: the window
                      // is where the evaluation looks.
                      DisturbanceCase{"InsideTheWindow", 30000, 1000, "1050 950"}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver delivers exactly two seconds (200 buffers of 480 frames) and then nothing, so the
// abort comes at 2 s whatever the machine's pace.
TEST_F(DialogTest, AbortAtTwoSecondsLeavesTheBarAt50ShowsNothingAndTheTimerKeepsPolling) {
    sim::AudioDriverOptions options = DriverWithMeans({10, 0, 0}, {20, 0, 0});
    options.preferredBufferSize = 480;
    options.stallAtFrame = 96000;
    RegisterDriver(options);
    OpenDialog();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_TRUE(PumpPatiently([&] { return ui.ProgressPosition(IDC_PROGRESS) == 50; }));
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure");
    EXPECT_EQ(EnabledButtons(ui), kAllEnabled);
    // The timer goes on firing over the stopped recording: the bar stays, nothing is shown.
    ui.PumpFor(2000);
    EXPECT_EQ(ui.ProgressPosition(IDC_PROGRESS), 50);
    EXPECT_TRUE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    EXPECT_EQ(Offsets(), " ");
}

TEST_F(DialogTest, AfterAnAbortANewMeasurementTakesTheTimerOverAndCompletes) {
    RegisterDriver(DriverWithMeans({10, 0, 0}, {20, 0, 0}));
    OpenDialog();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_TRUE(PumpPatiently([&] { return ui.ProgressPosition(IDC_PROGRESS) >= 25; }));
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ui.PumpFor(300);
    EXPECT_TRUE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    Measure();
    EXPECT_EQ(Offsets(), "10 20");
}

// The product's device must be there in both directions.
struct MissingCase {
    const char* name;
    sim::AudioDriverOptions driver;
};

sim::AudioDriverOptions OtherDriver() {
    sim::AudioDriverOptions other;
    other.name = "Generic Low Latency ASIO Driver";
    return other;
}
sim::AudioDriverOptions ProductDriverWith(std::int32_t inputs, std::int32_t outputs) {
    sim::AudioDriverOptions product;
    product.inputs = inputs;
    product.outputs = outputs;
    return product;
}

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class HardwareMissing : public DialogTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(HardwareMissing, IsReportedAndNothingChanges) {
    RegisterDriver(GetParam().driver);
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "7");
    ui.Type(IDC_OFFSET_RIGHT, "8");
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"Trevalon-200 hardware not connected");
    EXPECT_EQ(shown[0].caption, u"Trevalon-200 Calibration Utility");
    EXPECT_EQ(shown[0].flags, platform::kMbIconError);
    EXPECT_EQ(Offsets(), "7 8");
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure Offset");
    EXPECT_FALSE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    EXPECT_FALSE(dialog->IsMeasuringOffset());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, HardwareMissing,
    ::testing::Values(MissingCase{"NoProductDriver", OtherDriver()},
                      MissingCase{"NoOutputs", ProductDriverWith(2, 0)},
                      MissingCase{"NoInputs", ProductDriverWith(0, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Two drivers of the product: the one listed last is the one recorded from.
TEST_F(DialogTest, OfTwoProductDriversTheLastListedRecords) {
    sim::AudioDriverOptions first = DriverWithMeans({1, 0, 0}, {2, 0, 0});
    first.name = "XMOS USB Audio 2.0 (first)";
    first.classId = "{6E0F6A51-2B1D-4C8E-9A57-3D2C1B0A7102}";
    RegisterDriver(first);
    RegisterDriver(DriverWithMeans({3, 0, 0}, {4, 0, 0}));
    OpenDialog();
    Measure();
    EXPECT_EQ(Offsets(), "3 4");
}

// The driver stops delivering at a given point (buffers of 50 ms, so that the bar's last value
// before the stop is a whole step below the one at it). Past 3.8 s the recording is finished;
// short of it the dialog goes on waiting, the bar at the recorded time truncated (3.7 s: 92.5
// shows 92) and the timer renewed at 100 ms.
struct StallCase {
    const char* name;
    std::uint32_t stallFrame;
    bool finishes;
    int bar;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stalled : public DialogTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stalled, FinishesOnlyPast3Point8Seconds) {
    sim::AudioDriverOptions options = DriverWithMeans({31, 0, 0}, {-32, 0, 0});
    options.preferredBufferSize = 2400;
    options.stallAtFrame = GetParam().stallFrame;
    RegisterDriver(options);
    OpenDialog();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    const auto finished = [&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; };
    ASSERT_TRUE(PumpPatiently(
        [&] { return finished() || ui.ProgressPosition(IDC_PROGRESS) >= GetParam().bar; }));
    if (GetParam().finishes) {
        EXPECT_TRUE(PumpPatiently(finished));
        EXPECT_EQ(Offsets(), "31 -32");
        return;
    }
    // The timer goes on at its pace over the stopped recording, which stays unfinished.
    ui.PumpFor(1000);
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    EXPECT_EQ(ui.ProgressPosition(IDC_PROGRESS), GetParam().bar);
    EXPECT_EQ(ui.TimerPeriod(brindle::CBrindleDlg::kOffsetTimerId), 100u);
    EXPECT_EQ(Offsets(), " ");
}

INSTANTIATE_TEST_SUITE_P(
    Points, Stalled,
    ::testing::Values(StallCase{"At3Point7Seconds", 177600, false, 92},
                      StallCase{"At3Point9Seconds", 187200, true, 97}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver held at another rate refuses 48000 Hz when the capture starts: no recording begins,
// the dialog does not wait for one, and the old offsets stay.
TEST_F(DialogTest, ADriverThatRefusesTheRateStartsNoRecording) {
    sim::AudioDriverOptions options;
    options.rates = {44100};
    RegisterDriver(options);
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "7");
    ui.Type(IDC_OFFSET_RIGHT, "8");
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Measure Offset");
    EXPECT_EQ(EnabledButtons(ui), kAllEnabled);
    EXPECT_FALSE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    EXPECT_EQ(Offsets(), "7 8");
    EXPECT_FALSE(dialog->IsMeasuringOffset());
}

TEST_F(DialogTest, ADeviceChangeDuringARecordingReconnectsAndLeavesTheRecordingAlone) {
    RegisterDriver(DriverWithMeans({5, 0, 0}, {6, 0, 0}));
    OpenDialog();
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_TRUE(PumpPatiently([&] { return ui.ProgressPosition(IDC_PROGRESS) >= 25; }));
    const std::size_t opens = CountCalls("InitializeHIDUSBPacket");
    {
        PatientOpen patient;
        EXPECT_EQ(ui.Post(ui::kWmDeviceChange, 0x8004, 0), 1);
    }
    EXPECT_EQ(CountCalls("InitializeHIDUSBPacket"), opens + 1);
    EXPECT_TRUE(dialog->Daq().IsConnected());
    ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    EXPECT_EQ(Offsets(), "5 6");
}

// ---- Boxes over the dialog ------------------------------------------------------------------

// A box shown on the way into a measurement: the operator presses "Measure Offset" while it is up
// (in tests the message box handler is where "while it is up" runs), once by hand and once as a
// click message that the box's own message loop might pass on. Neither may start a second
// recording under the first one; the press that showed the box goes on as before.
struct BoxCase {
    const char* name;
    void (*arrange)(sim::TrevalonDevice& device);
    const char16_t* caption;
    const char16_t* textStart;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

// The library's "Error" box: the pin word read of the range selection fails.
void FailTheRangeSelection(sim::TrevalonDevice& device) {
    device.FailNextCommand();
}

// The sound layer's box for a driver that cannot be loaded, during the device search.
void ListABrokenDriverFirst(sim::TrevalonDevice&) {
    sound::driver::UnregisterAllInProcessDrivers();
    sound::driver::RegisterInProcessDriver("Broken Driver", "{6E0F6A51-2B1D-4C8E-9A57-3D2C1B0A71FF}",
                                          [] { return static_cast<void*>(nullptr); });
    sim::RegisterSimulatedAudioDriver(sim::AudioDriverOptions{});
}

class BoxDuringMeasure : public DialogTest, public ::testing::WithParamInterface<BoxCase> {
protected:
    void TearDown() override {
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) {
            return platform::kIdOk;
        });
        DialogTest::TearDown();
    }
};

TEST_P(BoxDuringMeasure, HoldsTheDialogStillAndOneRecordingRuns) {
    RegisterDriver(sim::AudioDriverOptions{});
    OpenDialog();
    const std::thread::id uiThread = std::this_thread::get_id();
    int matching = 0;
    ui::Window owner = nullptr;
    bool pressTaken = true;
    std::string buttonInside;
    bool measuringInside = true;
    platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& box) {
        if (std::this_thread::get_id() != uiThread || box.caption != GetParam().caption ||
            box.text.rfind(GetParam().textStart, 0) != 0)
            return platform::kIdOk;
        if (++matching > 1) return platform::kIdOk;
        owner = box.owner;
        pressTaken = ui.Press(IDC_MEASURE_OFFSET);
        ui.Post(ui::kWmCommand,
                (static_cast<ui::WParam>(ui::kBnClicked) << 16) |
                    IDC_MEASURE_OFFSET);
        ui.PumpFor(300);
        buttonInside = ui.Text(IDC_MEASURE_OFFSET);
        measuringInside = dialog->IsMeasuringOffset();
        return platform::kIdOk;
    });
    GetParam().arrange(*device);
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    ASSERT_GE(matching, 1);
    EXPECT_EQ(owner, ui.ActiveDialog());
    EXPECT_FALSE(pressTaken);
    EXPECT_EQ(buttonInside, "Measure Offset");
    EXPECT_FALSE(measuringInside);
    // Once the box is gone the dialog takes presses again, and the one recording completes.
    EXPECT_EQ(ui.Text(IDC_MEASURE_OFFSET), "Abort...");
    ASSERT_TRUE(PumpPatiently([&] { return ui.Text(IDC_MEASURE_OFFSET) == "Measure"; }));
    EXPECT_EQ(Offsets(), "-1199 3400");
    Measure();
    EXPECT_EQ(Offsets(), "-1199 3400");
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxDuringMeasure,
    ::testing::Values(BoxCase{"LibraryError", &FailTheRangeSelection, u"Error", u"Error in GetPIN"},
                      BoxCase{"DriverLoadFailure", &ListABrokenDriverFirst, kProgramCaption,
                              u"Failure on loadAsioDriver()"}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver goes between the button's search and the recording's own: that is "not connected"
// too, and no port is kept for it, so the next press finds the driver once it is back.
TEST_F(DialogTest, ADriverGoneBeforeTheRecordingsSearchIsReportedAndTheNextPressRecords) {
    RegisterDriver(DriverWithMeans({7, 0, 0}, {8, 0, 0}));
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "1");
    ui.Type(IDC_OFFSET_RIGHT, "2");
    BeforeEachCall([](const std::string& call) {
        if (call == "GetPIN") sound::driver::UnregisterAllInProcessDrivers();
    });
    ASSERT_TRUE(ui.Press(IDC_MEASURE_OFFSET));
    BeforeEachCall({});
    ExpectOneErrorBox(boxes.Boxes(), u"Trevalon-200 hardware not connected");
    EXPECT_EQ(Offsets(), "1 2");
    EXPECT_FALSE(dialog->IsMeasuringOffset());
    EXPECT_FALSE(ui.HasTimer(brindle::CBrindleDlg::kOffsetTimerId));
    RegisterDriver(DriverWithMeans({7, 0, 0}, {8, 0, 0}));
    Measure();
    EXPECT_EQ(Offsets(), "7 8");
}

// ---- The device's memory ---------------------------------------------------------------------

struct StoredCase {
    const char* name;
    const char* left;
    const char* right;
    const char* readBack;
};

class Storing : public DialogTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(Storing, SaveToDaqStoresWhatTheBoxesReadAsNumbersAndReadFromDaqBringsItBack) {
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, GetParam().left);
    ui.Type(IDC_OFFSET_RIGHT, GetParam().right);
    ASSERT_TRUE(ui.Press(IDC_SAVE_TO_DAQ));
    ui.Type(IDC_OFFSET_LEFT, "x");
    ui.Type(IDC_OFFSET_RIGHT, "x");
    ASSERT_TRUE(ui.Press(IDC_READ_FROM_DAQ));
    EXPECT_EQ(Offsets(), GetParam().readBack);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Storing,
    ::testing::Values(StoredCase{"LettersAfterDigitsAndEmpty", "12abc", "", "12 0"},
                      StoredCase{"BlanksAndSigns", "  -83886", "+83886", "-83886 83886"},
                      // Beyond what the memory keeps: stored as 0.
                      StoredCase{"TooLarge", "100000", "-83887", "0 0"},
                      // Beyond 32 bits: saturates, never wraps to 1234.
                      StoredCase{"BeyondThirtyTwoBits", "4294968530", "-4294967296", "0 0"},
                      // Long texts count up to their 39th character.
                      StoredCase{"LeadingZeros", "000000000001234", "-0000000005678",
                                 "1234 -5678"},
                      StoredCase{"FortyCharacters", "000000000000000000000000000000000001234",
                                 "0000000000000000000000000000000000012345", "1234 1234"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a device neither button can do its work, and each says so; the boxes keep their texts.
TEST_F(DialogTest, ReadAndSaveWithoutADeviceSaySoAndLeaveTheBoxes) {
    OpenDialog();
    device->Unplug();
    ui.Post(ui::kWmDeviceChange);
    ui.Type(IDC_OFFSET_LEFT, "5");
    ui.Type(IDC_OFFSET_RIGHT, "6");
    {
        testsupport::MessageBoxCapture shown;
        ASSERT_TRUE(ui.Press(IDC_READ_FROM_DAQ));
        ExpectOneErrorBox(shown.Boxes(), kReadFailed);
        EXPECT_EQ(Offsets(), "5 6");
    }
    {
        testsupport::MessageBoxCapture shown;
        ASSERT_TRUE(ui.Press(IDC_SAVE_TO_DAQ));
        ExpectOneErrorBox(shown.Boxes(), kSaveFailed);
    }
    device->Plug();
}

// The device goes in the middle of a transfer of the two words: before the right word's write
// enable (the left word is stored, the right is not), or before the right word's read.
struct CutCase {
    const char* name;
    int button;
    const char* beforeCall;
    int occurrence;
    const char16_t* box;
    const char* offsetsAfter;
    std::int32_t storedLeft;
    std::int32_t storedRight;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class DeviceGoes : public DialogTest, public ::testing::WithParamInterface<CutCase> {
protected:
    std::int32_t Stored(std::uint8_t address) const {
        const auto bytes = firmware->CalibrationMemory().Peek(address, 4);
        return static_cast<std::int32_t>(platform::ReadLe32(bytes.data()));
    }
};

TEST_P(DeviceGoes, BetweenTheTwoWordsAndTheOperatorIsTold) {
    std::vector<std::uint8_t> eleven(4), twentyTwo(4);
    platform::WriteLe32(eleven.data(), 11);
    platform::WriteLe32(twentyTwo.data(), 22);
    firmware->CalibrationMemory().Poke(42, eleven);
    firmware->CalibrationMemory().Poke(50, twentyTwo);
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "1234");
    ui.Type(IDC_OFFSET_RIGHT, "-5678");
    int seen = 0;
    // Without the device every later wait of the library runs out: no need to wait it out.
    std::optional<testsupport::FastClock> runOut;
    BeforeEachCall([&](const std::string& call) {
        if (call == GetParam().beforeCall && ++seen == GetParam().occurrence) {
            device->Unplug();
            runOut.emplace(kRunOutClockRate);
        }
    });
    ASSERT_TRUE(ui.Press(GetParam().button));
    BeforeEachCall({});
    runOut.reset();
    ASSERT_EQ(seen, GetParam().occurrence);
    ExpectOneErrorBox(boxes.Boxes(), GetParam().box);
    EXPECT_EQ(Offsets(), GetParam().offsetsAfter);
    EXPECT_EQ(Stored(42), GetParam().storedLeft);
    EXPECT_EQ(Stored(50), GetParam().storedRight);
    device->Plug();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, DeviceGoes,
    ::testing::Values(CutCase{"WhileSaving", IDC_SAVE_TO_DAQ, "WriteSPIEx(06)", 2, kSaveFailed,
                              "1234 -5678", 1234, 22},
                      CutCase{"WhileReading", IDC_READ_FROM_DAQ, "WriteSPIEx(03 32)", 1,
                              kReadFailed, "1234 -5678", 11, 22}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The rest of the dialog ------------------------------------------------------------------

TEST_F(DialogTest, TheButtonsWithoutAFunctionAndTheInputTableChangeNothing) {
    OpenDialog();
    ui.Type(IDC_OFFSET_LEFT, "3");
    std::vector<std::string> before;
    for (int id = 1000; id <= 1052; ++id) before.push_back(ui.Text(id));
    const std::string enabled = EnabledButtons(ui);
    for (int id : {IDC_START, IDC_SAVE_OUTPUT_CAL, IDC_MEASURE_INPUT_LEVELS, IDC_SAVE_INPUT_CAL,
                   IDC_CLEAR_CAL_VALUES, IDC_VIEW_CAL_VALUES, IDC_LOG_CAL_VALUES,
                   IDC_VIEW_LOG_FILE})
        EXPECT_TRUE(ui.Press(id)) << id;
    for (int id = IDC_INPUT_LEVEL_FIRST; id <= IDC_INPUT_LEVEL_LAST; ++id) ui.Type(id, "500");
    for (int id = 1000; id <= 1052; ++id) {
        if (id >= IDC_INPUT_LEVEL_FIRST && id <= IDC_INPUT_LEVEL_LAST) continue;
        EXPECT_EQ(ui.Text(id), before[static_cast<std::size_t>(id - 1000)]) << id;
    }
    EXPECT_EQ(EnabledButtons(ui), enabled);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_FALSE(ui.EndedWith().has_value());
}

TEST_F(DialogTest, TheCloseBoxEndsTheDialogWithCancel) {
    OpenDialog();
    ui.Post(ui::kWmClose);
    ASSERT_TRUE(ui.EndedWith().has_value());
    EXPECT_EQ(*ui.EndedWith(), ui::kIdCancel);
}

}  // namespace
}  // namespace apptest
