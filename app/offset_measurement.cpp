// "Measure Offset", "Read from DAQ" and "Save to DAQ": the DC offset workflow. A measurement
// selects the input range, records four seconds from the Trevalon-200's audio driver while timer
// 201 moves the progress bar, and shows each channel's mean over 0.5 s - 3.5 s as a whole number
// (truncated toward zero). The two numbers live in the device's memory.
#include <cstdio>

#include "app/brindle_dlg.h"
#include "app/framework/win_app.h"
#include "app/typed_text.h"
#include "device/offset_record.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace brindle {
namespace {

constexpr const char* kNotConnectedText = "Trevalon-200 hardware not connected";
constexpr const char* kSaveFailedText = "Save to DAQ failed: the offsets were not stored.";
constexpr const char* kReadFailedText = "Read from DAQ failed: the offsets were not read.";
constexpr const char* kProgramCaption = "Trevalon-200 Calibration Utility";
constexpr std::uint32_t kErrorBoxFlags = platform::kMbOk | platform::kMbIconError;
constexpr const char* kAbortText = "Abort...";
constexpr const char* kMeasureText = "Measure";
// Typed offsets: the edit box's text in a 40-byte buffer.
constexpr int kOffsetTextCapacity = 40;
// The input range of an offset measurement.
constexpr std::uint16_t kOffsetRangeCode = 16;

void ShowNumber(afx::CEdit& edit, std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    edit.SetWindowText(text);
}

// The mean of a sum over count frames, truncated toward zero to a whole sample step.
std::int32_t TruncatedMean(double sum, std::uint32_t count) {
    if (count == 0) return 0;
    return static_cast<std::int32_t>(sum / static_cast<double>(count));
}

// One channel's stored offset; false when the device gave no answer, so that a failed read is
// not taken for a stored 0.
bool ReadStoredOffset(CDaqDevice& daq, std::int32_t channel, std::int32_t* offset) {
    std::uint8_t address = 0;
    if (!daq.IsConnected() || !offset_record::ChannelAddress(channel, &address)) return false;
    std::int32_t word = 0;
    if (!daq.ReadSpiWord(address, &word)) return false;
    *offset = offset_record::OffsetFromStoredWord(word);
    return true;
}

}  // namespace

void CBrindleDlg::OnBnClickedMeasureOffset() {
    if (m_bMeasuringOffset) {
        // Abort: the capture stops; the timer keeps polling the frozen recording.
        if (m_pSoundIn != nullptr) m_pSoundIn->Stop();
        m_btnMeasureOffset.SetWindowText(kMeasureText);
        m_bMeasuringOffset = false;
        UpdateControls();
        return;
    }
    const std::int32_t output = FindSoundDevice(TSoundPort::kOutput);
    const std::int32_t input = FindSoundDevice(TSoundPort::kInput);
    if (output == -1 || input == -1) {
        ReportNotConnected();
        return;
    }
    StartOffsetMeasurement();
}

void CBrindleDlg::ReportNotConnected() {
    MessageBox(kNotConnectedText, kProgramCaption, kErrorBoxFlags);
}

// The product's device in one direction (1 output, 2 input): the last match wins; -1 for none.
std::int32_t CBrindleDlg::FindSoundDevice(std::uint16_t direction) {
    std::int32_t result = -1;
    const int count = GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        TSoundPort* port = nullptr;
        if (direction == TSoundPort::kInput && DeviceHasInputs(i)) {
            port = new TSoundInput(i);
        } else if (direction == TSoundPort::kOutput && DeviceHasOutputs(i)) {
            port = new TSoundOutput(i);
        }
        if (port == nullptr) continue;
        if (port->IsProductDevice()) result = i;
        delete port;
    }
    return result;
}

void CBrindleDlg::StartOffsetMeasurement() {
    RangeRequest range;
    range.rangeCode = kOffsetRangeCode;
    m_daq.SelectInputRange(range);  // a failed selection records with the range the device has

    // The device may have gone since the button looked: a port made for no device would be
    // kept and make every later press do nothing.
    const std::int32_t index = FindSoundDevice(TSoundPort::kInput);
    if (index == -1) {
        ReportNotConnected();
        return;
    }

    const TWaveFormat format(kCaptureRate, kCaptureChannels, kCaptureBytesPerSample);
    const auto frames = static_cast<std::uint32_t>(
        static_cast<double>(static_cast<std::uint32_t>(format.sampleRate)) * kRecordingSeconds);
    // The driver's thread writes into the buffer until the port has stopped.
    if (m_pSoundIn != nullptr) m_pSoundIn->Stop();
    delete m_pRecordData;
    m_pRecordData = new TWaveData(frames, format);

    if (m_pSoundIn == nullptr) m_pSoundIn = new TSoundInput(index);

    m_pSoundIn->SetFormat(format);
    if (!m_pSoundIn->Open(format)) return;
    // A buffer that got no memory cannot take a recording: nothing would ever arrive.
    if (m_pRecordData->GetData() == nullptr || !m_pSoundIn->Record(m_pRecordData)) {
        StopAndCloseCapture();
        return;
    }
    // The driver may refuse: the rate held by another program, buffers it cannot give.
    if (!m_pSoundIn->Start()) {
        StopAndCloseCapture();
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

void CBrindleDlg::StopAndCloseCapture() {
    if (m_pSoundIn == nullptr) return;
    m_pSoundIn->Stop();
    m_pSoundIn->Close();
}

// Timer 201: a one-shot of 100 ms renewed while the recording is short of 3.8 s.
void CBrindleDlg::OffsetProgressStep() {
    KillTimer(kOffsetTimerId);
    if (m_pRecordData == nullptr) return;
    const double seconds = m_pRecordData->GetRecordedSeconds();
    m_progress.SetPos(static_cast<int>(seconds * 100.0 * 0.25));
    if (seconds > kFinishAfterSeconds) {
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
    StopAndCloseCapture();
    if (m_pRecordData == nullptr) return;
    const std::uint32_t start = m_pRecordData->SecondsToIndex(kEvaluationStart);
    const std::uint32_t end = m_pRecordData->SecondsToIndex(kEvaluationEnd);
    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (std::uint32_t i = start; i < end; ++i) {
        sumLeft += static_cast<double>(m_pRecordData->GetSample(i, 0));
        sumRight += static_cast<double>(m_pRecordData->GetSample(i, 1));
    }
    const std::uint32_t count = end > start ? end - start : 0;
    ShowNumber(m_editOffsetLeft, TruncatedMean(sumLeft, count));
    ShowNumber(m_editOffsetRight, TruncatedMean(sumRight, count));
}

// Both numbers or neither: after a failed read the boxes keep what they showed.
void CBrindleDlg::OnBnClickedReadFromDaq() {
    std::int32_t left = 0;
    std::int32_t right = 0;
    if (!ReadStoredOffset(m_daq, 0, &left) || !ReadStoredOffset(m_daq, 1, &right)) {
        MessageBox(kReadFailedText, kProgramCaption, kErrorBoxFlags);
        return;
    }
    ShowNumber(m_editOffsetLeft, left);
    ShowNumber(m_editOffsetRight, right);
}

void CBrindleDlg::OnBnClickedSaveToDaq() {
    bool saved = false;
    {
        afx::CWaitCursor wait;
        char left[kOffsetTextCapacity] = {};
        char right[kOffsetTextCapacity] = {};
        m_editOffsetLeft.GetWindowText(left, kOffsetTextCapacity);
        m_editOffsetRight.GetWindowText(right, kOffsetTextCapacity);
        saved = m_daq.SaveOffsets(ParseOffsetText(left), ParseOffsetText(right));
    }
    // A save that did not reach both words looks like a good one unless it is said.
    if (!saved) MessageBox(kSaveFailedText, kProgramCaption, kErrorBoxFlags);
}

}  // namespace brindle
