// The simulated audio driver of the Trevalon-200: an ASIO driver whose name contains
// "XMOS USB Audio", with the device's inputs and outputs, its sample rates and its 32-bit
// containers carrying 24 significant bits. It streams on a thread of its own at the rate's pace on
// the platform clock (so tests run it faster); each input channel carries a DC offset with noise,
// and a disturbance window can add a step to every input for a stretch of frames.
//
// The same driver, with other options, stands in for the other drivers a host meets: more
// channels, other sample types, no accepted rate, a failing initialisation. It is offered to the
// host through an in-process registration (RegisterSimulatedAudioDriver), or on Windows as a COM
// server DLL that registers itself under SOFTWARE\ASIO (sim/win32/).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "sim/asio_abi.h"
#include "sim/audio_signal.h"

namespace sim {

struct AudioDriverOptions {
    std::string name = "XMOS USB Audio 2.0 (simulated Trevalon-200)";
    std::string classId = "{6E0F6A51-2B1D-4C8E-9A57-3D2C1B0A7101}";
    // The USB port of the unit it belongs to, by which the sound layer pairs it with the unit.
    std::string usbPort = "sim-1";
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    std::int32_t sampleType = asio_abi::kInt32Lsb;
    // The device's rates; empty: the driver accepts no rate at all.
    std::vector<double> rates{std::begin(kDeviceRates), std::end(kDeviceRates)};
    std::int32_t minimumBufferSize = 64;
    std::int32_t maximumBufferSize = 4096;
    std::int32_t preferredBufferSize = 512;
    bool failInit = false;
    // Per input channel; channels beyond the list are silent.
    std::vector<AudioChannelSignal> signals = {kDefaultLeftSignal, kDefaultRightSignal};
    AudioDisturbance disturbance;
    // A driver that hangs: no buffer from this frame on (0: never), while it still counts as
    // running. A host sees its recording stand still.
    std::uint64_t stallAtFrame = 0;
    std::uint32_t noiseSeed = kDefaultNoiseSeed;
    // Runs once on the streaming thread before the first buffer (tests mark the thread with it).
    std::function<void()> onStreamThreadStart;
};

class SimulatedAudioDriver final : public asio_abi::DriverInterface {
public:
    // A new driver with one reference, as a COM class factory gives it.
    static SimulatedAudioDriver* Create(const AudioDriverOptions& options);

    std::int32_t PLATFORM_COM_CALL QueryInterface(const asio_abi::Guid& iid, void** object) override;
    std::uint32_t PLATFORM_COM_CALL AddRef() override;
    std::uint32_t PLATFORM_COM_CALL Release() override;

    asio_abi::Bool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    std::int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    asio_abi::Error start() override;
    asio_abi::Error stop() override;
    asio_abi::Error getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
    asio_abi::Error getLatencies(std::int32_t* input, std::int32_t* output) override;
    asio_abi::Error getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                  std::int32_t* preferredSize, std::int32_t* granularity) override;
    asio_abi::Error canSampleRate(double rate) override;
    asio_abi::Error getSampleRate(double* rate) override;
    asio_abi::Error setSampleRate(double rate) override;
    asio_abi::Error getClockSources(asio_abi::ClockSource* clocks, std::int32_t* count) override;
    asio_abi::Error setClockSource(std::int32_t index) override;
    asio_abi::Error getSamplePosition(asio_abi::Counter64* position,
                                      asio_abi::Counter64* stamp) override;
    asio_abi::Error getChannelInfo(asio_abi::ChannelInfo* info) override;
    asio_abi::Error createBuffers(asio_abi::BufferInfo* infos, std::int32_t count,
                                  std::int32_t bufferSize, asio_abi::Callbacks* callbacks) override;
    asio_abi::Error disposeBuffers() override;
    asio_abi::Error controlPanel() override;
    asio_abi::Error future(std::int32_t selector, void* option) override;
    asio_abi::Error outputReady() override;

    // Test controls: what getBufferSize reports from now on (a stream keeps its buffers).
    void SetPreferredBufferSize(std::int32_t frames) { preferredBufferSize_ = frames; }
    std::uint32_t BuffersDelivered() const { return buffersDelivered_.load(); }
    bool Streaming() const { return streaming_.load(); }

    // Bytes per sample of a sample type (0: a type this driver does not produce).
    static std::uint32_t ContainerBytes(std::int32_t sampleType);

private:
    explicit SimulatedAudioDriver(const AudioDriverOptions& options);
    ~SimulatedAudioDriver();

    struct ChannelBuffers {
        bool isInput = true;
        std::int32_t channel = 0;
        std::unique_ptr<std::uint8_t[]> halves[2];
        ChannelSignalSource source;
    };

    void StopStreaming();
    void FreeBuffers();
    std::uint32_t StreamBody();
    void FillInputs(int half, std::uint64_t firstFrame);
    void WriteSample(std::uint8_t* at, std::int32_t value, std::uint32_t low) const;
    void DeliverBuffer(int half);

    AudioDriverOptions options_;
    std::atomic<std::uint32_t> references_{1};
    std::atomic<std::int32_t> preferredBufferSize_;
    double sampleRate_ = 48000.0;
    std::vector<ChannelBuffers> buffers_;
    std::int32_t bufferFrames_ = 0;
    asio_abi::Callbacks* callbacks_ = nullptr;
    bool useTimeInfo_ = false;
    asio_abi::Time time_{};
    std::atomic<std::uint64_t> samplePosition_{0};
    std::atomic<std::uint32_t> positionTick_{0};
    std::atomic<std::uint32_t> buffersDelivered_{0};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> streaming_{false};
    std::unique_ptr<platform::Thread> thread_;
};

// The class id text of the default options, parsed.
bool ParseClassId(const std::string& text, asio_abi::Guid* id);

// Offers a simulated driver to the host in this process under options.name.
void RegisterSimulatedAudioDriver(const AudioDriverOptions& options);

}  // namespace sim
