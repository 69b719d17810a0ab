#include "calibration/offset_measurement.h"

#include <memory>

#include "device/range_request.h"

namespace calibration {

std::int32_t FindSoundDevice(std::uint16_t direction) {
    std::int32_t result = -1;
    const int count = GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<TSoundPort> port;
        if (direction == TSoundPort::kInput && DeviceHasInputs(i)) {
            port = std::make_unique<TSoundInput>(i);
        } else if (direction == TSoundPort::kOutput && DeviceHasOutputs(i)) {
            port = std::make_unique<TSoundOutput>(i);
        }
        if (port == nullptr) continue;
        if (port->IsProductDevice()) result = i;
    }
    return result;
}

namespace {

std::string BoundedText(const char* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length] != '\0') ++length;
    return std::string(text, length);
}

// The loaded driver's words, else what it said when it was listed.
std::string DriverProblemOf(const TSoundPort& port) {
    TASIOSoundPort* asio = port.AsioPort();
    if (asio == nullptr) return {};
    std::string text = asio->DriverErrorMessage();
    return text.empty() ? asio->DriverProblem(port.DeviceIndex()) : text;
}

}  // namespace

std::string SoundDeviceProblem() {
    TASIOSoundPort* port = GetAsioPort();
    if (port == nullptr) return {};
    std::string problem;
    const int count = port->GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        if (!port->IsProductDevice(i) || port->Device(i).valid) continue;
        problem = port->DriverProblem(i);
        if (problem.empty()) problem = "its driver did not answer";
    }
    return problem;
}

std::string SoundDeviceName(std::int32_t index) {
    TASIOSoundPort* port = GetAsioPort();
    if (port == nullptr || index < 0 || index >= TASIOSoundPort::kMaxDevices) return {};
    return BoundedText(port->Device(index).displayName, sizeof port->Device(index).displayName);
}

std::string SoundDriverName(std::int32_t index) {
    TASIOSoundPort* port = GetAsioPort();
    if (port == nullptr || index < 0 || index >= TASIOSoundPort::kMaxDevices) return {};
    return BoundedText(port->Device(index).driverName, sizeof port->Device(index).driverName);
}

const char* Describe(StartResult result) {
    switch (result) {
        case StartResult::kStarted: return "started";
        case StartResult::kNoSoundDevice: return "the Trevalon-200's sound device was not found";
        case StartResult::kOpenFailed: return "the audio driver could not be opened";
        case StartResult::kRecordFailed: return "no recording buffer could be prepared";
        case StartResult::kStartFailed: return "the audio driver refused to stream at 48000 Hz";
    }
    return "unknown";
}

OffsetMeasurement::~OffsetMeasurement() { Release(); }

StartResult OffsetMeasurement::Start() {
    problem_.clear();
    brindle::RangeRequest range;
    range.rangeCode = kOffsetRangeCode;
    // A failed selection records with the range the device has; the caller judges that.
    rangeConfirmed_ = daq_.SelectInputRange(range);

    // The device may have gone since the caller looked: a port made for no device would be kept
    // and make every later start do nothing. (Within a press the search reads the press's
    // listing; a driver gone since shows when it is loaded, below.)
    const std::int32_t index = soundDevice_ ? *soundDevice_ : FindSoundDevice(TSoundPort::kInput);
    if (index < 0) return StartResult::kNoSoundDevice;

    const TWaveFormat format(kCaptureRate, kCaptureChannels, kCaptureBytesPerSample);
    const auto frames = static_cast<std::uint32_t>(
        static_cast<double>(static_cast<std::uint32_t>(format.sampleRate)) * kRecordingSeconds);
    // The driver's thread writes into the buffer until the port has stopped.
    if (soundIn_ != nullptr) soundIn_->Stop();
    recording_.reset();
    recording_ = std::make_unique<TWaveData>(frames, format);

    if (soundIn_ == nullptr) soundIn_ = std::make_unique<TSoundInput>(index);

    soundIn_->SetFormat(format);
    if (!soundIn_->Open(format)) {
        // The driver listed at the press went before the recording: no port is kept for it, so
        // the next press lists and finds it once it is back.
        if (soundIn_->AsioPort() != nullptr && soundIn_->AsioPort()->ListedDriverGone()) {
            Release();
            return StartResult::kNoSoundDevice;
        }
        problem_ = DriverProblemOf(*soundIn_);
        return StartResult::kOpenFailed;
    }
    // A buffer that got no memory cannot take a recording: nothing would ever arrive.
    if (recording_->GetData() == nullptr || !soundIn_->Record(recording_.get())) {
        StopAndCloseCapture();
        return StartResult::kRecordFailed;
    }
    // The driver may refuse: the rate held by another program, buffers it cannot give.
    if (!soundIn_->Start()) {
        problem_ = DriverProblemOf(*soundIn_);
        StopAndCloseCapture();
        return StartResult::kStartFailed;
    }
    return StartResult::kStarted;
}

void OffsetMeasurement::Abort() {
    if (soundIn_ != nullptr) soundIn_->Stop();
}

double OffsetMeasurement::RecordedSeconds() const {
    return recording_ != nullptr ? recording_->GetRecordedSeconds() : 0.0;
}

void OffsetMeasurement::StopAndCloseCapture() {
    if (soundIn_ == nullptr) return;
    soundIn_->Stop();
    soundIn_->Close();
}

bool OffsetMeasurement::Finish(OffsetStatistics* result) {
    StopAndCloseCapture();
    if (recording_ == nullptr) return false;
    *result = EvaluateRecording(*recording_);
    return true;
}

// Capture first (the driver's thread stops writing), then the buffer.
void OffsetMeasurement::Release() {
    if (soundIn_ != nullptr) {
        soundIn_->Stop();
        soundIn_.reset();
    }
    recording_.reset();
}

}  // namespace calibration
