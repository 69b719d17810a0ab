// One DC offset measurement without a user interface: select the input range, record four
// seconds of 24-bit stereo at 48000 Hz from the Trevalon-200's audio driver, then evaluate the
// recording (calibration/offset_statistics.h). The caller drives it by polling, so that it fits a
// dialog's timer as well as a command-line loop: Start, then RecordedSeconds until IsComplete
// (or Abort), then Finish.
//
// One thread (the caller's). The audio driver appends to the recording on its own thread; this
// object reads only the recorded duration until the capture has stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "calibration/offset_statistics.h"
#include "device/daq_device.h"
#include "signal/wave_data.h"
#include "sound/sound_port.h"

namespace calibration {

// The recording: four seconds of 24-bit stereo at 48000 Hz, finished once more than 3.8 s are in.
constexpr std::uint32_t kCaptureRate = 48000;
constexpr std::uint16_t kCaptureChannels = 2;
constexpr std::uint16_t kCaptureBytesPerSample = 3;
constexpr double kRecordingSeconds = 4.0;
constexpr double kFinishAfterSeconds = 3.8;
// The input range of an offset measurement.
constexpr std::uint16_t kOffsetRangeCode = 16;

// The product's sound device in one direction (TSoundPort::kOutput or kInput): the last match in
// the driver table wins; -1 for none.
std::int32_t FindSoundDevice(std::uint16_t direction);
// Why the product's sound device, listed, cannot be used (its driver's words: busy, held by
// another program); empty when it is not listed at all (not connected) or usable.
std::string SoundDeviceProblem();
// The name of a sound device table entry, and its driver's registered name.
std::string SoundDeviceName(std::int32_t index);
std::string SoundDriverName(std::int32_t index);

enum class StartResult {
    kStarted,
    kNoSoundDevice,  // the product's driver is not (or no longer) there
    kOpenFailed,     // the driver could not be loaded or initialised
    kRecordFailed,   // no recording buffer or capture request
    kStartFailed,    // the driver refused to stream (the rate, its buffers)
};
const char* Describe(StartResult result);

class OffsetMeasurement {
public:
    // Records from the product's sound device (FindSoundDevice: the dialog's rule).
    explicit OffsetMeasurement(brindle::CDaqDevice& daq) : daq_(daq) {}
    // Records from the sound device at this index of the device table (a chosen unit's, paired
    // with it by its port).
    OffsetMeasurement(brindle::CDaqDevice& daq, std::int32_t soundDevice) : daq_(daq), soundDevice_(soundDevice) {}
    // Stops the capture before the recording goes.
    ~OffsetMeasurement();
    OffsetMeasurement(const OffsetMeasurement&) = delete;
    OffsetMeasurement& operator=(const OffsetMeasurement&) = delete;

    // Selects the input range (a failed selection records with the range the device has), makes a
    // fresh recording buffer and starts the capture. The capture port, once made, is kept for the
    // next measurements.
    StartResult Start();
    // Stops the capture; the recording keeps what came so far.
    void Abort();
    // Stops and closes the capture and evaluates the recording; false when there is none.
    bool Finish(OffsetStatistics* result);
    // Stops the capture and drops the port and the recording.
    void Release();

    bool HasRecording() const { return recording_ != nullptr; }
    // The device confirmed the input range at the last Start.
    bool RangeConfirmed() const { return rangeConfirmed_; }
    // Seconds recorded so far (0 without a recording).
    double RecordedSeconds() const;
    // More than 3.8 s are in.
    bool IsComplete() const { return RecordedSeconds() > kFinishAfterSeconds; }
    const TWaveData* Recording() const { return recording_.get(); }
    // What the driver said when the last Start failed after finding it (empty: nothing).
    const std::string& Problem() const { return problem_; }

private:
    void StopAndCloseCapture();

    brindle::CDaqDevice& daq_;
    std::optional<std::int32_t> soundDevice_;  // none: the product's, found at each start
    std::unique_ptr<TWaveData> recording_;
    std::unique_ptr<TSoundInput> soundIn_;
    bool rangeConfirmed_ = false;
    std::string problem_;
};

}  // namespace calibration
