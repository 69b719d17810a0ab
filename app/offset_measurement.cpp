// "Measure Offset", "Read from DAQ" and "Save to DAQ": the DC offset workflow on screen. The
// calibration core (calibration/) does the work: it selects the input range, records four seconds
// from the Trevalon-200's audio driver, evaluates the recording and keeps the two numbers in the
// device's memory. Here timer 201 polls the recording and moves the progress bar, and the boxes
// show each channel's offset as a whole number.
#include <cstdio>
#include <string>

#include "app/brindle_dlg.h"
#include "app/framework/win_app.h"
#include "app/typed_text.h"
#include "calibration/stored_offsets.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/shown_text.h"
#include "product/product.h"

namespace brindle {
namespace {

constexpr const char* kNotConnectedText = "Trevalon-200 hardware not connected";
constexpr const char* kUnusableDeviceText = "The Trevalon-200's sound device cannot be used: ";
constexpr const char* kNotStartedText = "The offset measurement did not start: ";
constexpr const char* kSaveFailedText = "Save to DAQ failed: the offsets were not stored.";
constexpr const char* kReadFailedText = "Read from DAQ failed: the offsets were not read.";
constexpr const char* kProgramCaption = product::kProgramCaption;
constexpr std::uint32_t kErrorBoxFlags = platform::kMbOk | platform::kMbIconError;
constexpr const char* kAbortText = "Abort...";
constexpr const char* kMeasureText = "Measure";
// A driver's reason as a box shows it: room for a device's name and a holder's (each cut already).
constexpr std::size_t kShownReasonBytes = 240;
// Typed offsets: the edit box's text in a 40-byte buffer.
constexpr int kOffsetTextCapacity = 40;

void ShowNumber(afx::CEdit& edit, std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    edit.SetWindowText(text);
}

}  // namespace

void CBrindleDlg::OnBnClickedMeasureOffset() {
    if (m_bMeasuringOffset) {
        // Abort: the capture stops; the timer keeps polling the frozen recording.
        m_measurement.Abort();
        m_btnMeasureOffset.SetWindowText(kMeasureText);
        m_bMeasuringOffset = false;
        UpdateControls();
        return;
    }
    // The searches, the boxes and the start below all read this one listing.
    const TSoundDeviceListing listing;
    const std::int32_t output = calibration::FindSoundDevice(TSoundPort::kOutput);
    const std::int32_t input = calibration::FindSoundDevice(TSoundPort::kInput);
    if (output == -1 || input == -1) {
        ReportNotConnected();
        return;
    }
    StartOffsetMeasurement();
}

// "Not connected" only for a device that is not there: one that is listed but refuses (busy,
// held by another program) says why.
void CBrindleDlg::ReportNotConnected() {
    const std::string problem = platform::ShownPeerText(calibration::SoundDeviceProblem(), kShownReasonBytes);
    if (problem.empty()) {
        MessageBox(kNotConnectedText, kProgramCaption, kErrorBoxFlags);
        return;
    }
    MessageBox((kUnusableDeviceText + problem + ".").c_str(), kProgramCaption, kErrorBoxFlags);
}

void CBrindleDlg::StartOffsetMeasurement() {
    const calibration::StartResult started = m_measurement.Start();
    if (started == calibration::StartResult::kNoSoundDevice) {
        ReportNotConnected();
        return;
    }
    if (started != calibration::StartResult::kStarted) {
        std::string text = kNotStartedText + std::string(calibration::Describe(started));
        const std::string problem = platform::ShownPeerText(m_measurement.Problem(), kShownReasonBytes);
        if (!problem.empty()) text += " (" + problem + ")";
        MessageBox((text + ".").c_str(), kProgramCaption, kErrorBoxFlags);
        return;
    }
    // Only a recording that runs replaces what the boxes showed.
    m_editOffsetLeft.SetWindowText("");
    m_editOffsetRight.SetWindowText("");
    m_bMeasuringOffset = true;
    m_btnMeasureOffset.SetWindowText(kAbortText);
    UpdateControls();
    SetTimer(kOffsetTimerId, kOffsetTimerPeriodMs);
}

// Timer 201: a one-shot of 100 ms renewed while the recording is short of 3.8 s.
void CBrindleDlg::OffsetProgressStep() {
    KillTimer(kOffsetTimerId);
    if (!m_measurement.HasRecording()) return;
    const double seconds = m_measurement.RecordedSeconds();
    m_progress.SetPos(static_cast<int>(seconds * 100.0 * 0.25));
    if (seconds > calibration::kFinishAfterSeconds) {
        m_progress.SetPos(100);
        platform::Sleep(kFinishPauseMs);
        FinishOffsetMeasurement();
        m_bMeasuringOffset = false;
        m_btnMeasureOffset.SetWindowText(kMeasureText);
        m_progress.SetPos(0);
        UpdateControls();
        return;
    }
    SetTimer(kOffsetTimerId, kOffsetTimerPeriodMs);
}

void CBrindleDlg::FinishOffsetMeasurement() {
    calibration::OffsetStatistics result;
    if (!m_measurement.Finish(&result)) return;
    ShowNumber(m_editOffsetLeft, result.left().offset);
    ShowNumber(m_editOffsetRight, result.right().offset);
}

// Both numbers or neither: after a failed read the boxes keep what they showed.
void CBrindleDlg::OnBnClickedReadFromDaq() {
    calibration::OffsetPair stored;
    if (!calibration::ReadStoredOffsets(m_daq, &stored)) {
        MessageBox(kReadFailedText, kProgramCaption, kErrorBoxFlags);
        return;
    }
    ShowNumber(m_editOffsetLeft, stored.left);
    ShowNumber(m_editOffsetRight, stored.right);
}

void CBrindleDlg::OnBnClickedSaveToDaq() {
    calibration::StoreResult result = calibration::StoreResult::kNotConnected;
    {
        afx::CWaitCursor wait;
        char left[kOffsetTextCapacity] = {};
        char right[kOffsetTextCapacity] = {};
        m_editOffsetLeft.GetWindowText(left, kOffsetTextCapacity);
        m_editOffsetRight.GetWindowText(right, kOffsetTextCapacity);
        calibration::OffsetPair asLeft;
        bool readBack = false;
        result = calibration::StoreOffsets(m_daq, {ParseOffsetText(left), ParseOffsetText(right)},
                                           &asLeft, &readBack);
    }
    // A save that did not reach both words looks like a good one unless it is said.
    if (result != calibration::StoreResult::kStored)
        MessageBox(kSaveFailedText, kProgramCaption, kErrorBoxFlags);
}

}  // namespace brindle
