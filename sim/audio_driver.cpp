#include "sim/audio_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "sound/driver/in_process/registration.h"

namespace sim {
namespace {

using namespace asio_abi;

constexpr std::int32_t kDriverVersion = 1;
constexpr char kInitFailure[] = "The simulated driver was told to fail its initialisation";
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr Guid kUnknownInterface = {0x00000000, 0x0000, 0x0000,
                                    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr std::int32_t kLatencyFrames = 512;

bool SameGuid(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

Counter64 Split(std::uint64_t value) {
    return Counter64{static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
}

// Copies a name into a fixed field of the interface, truncated and terminated.
void CopyName(char* to, std::size_t size, const std::string& from) {
    std::snprintf(to, size, "%s", from.c_str());
}

}  // namespace

SimulatedAudioDriver* SimulatedAudioDriver::Create(const AudioDriverOptions& options) {
    return new SimulatedAudioDriver(options);
}

SimulatedAudioDriver::SimulatedAudioDriver(const AudioDriverOptions& options)
    : options_(options), preferredBufferSize_(options.preferredBufferSize) {
    if (!options_.rates.empty()) sampleRate_ = options_.rates.front();
    for (double rate : options_.rates)
        if (rate == 48000.0) sampleRate_ = rate;
}

SimulatedAudioDriver::~SimulatedAudioDriver() {
    StopStreaming();
    FreeBuffers();
}

std::int32_t SimulatedAudioDriver::QueryInterface(const Guid& iid, void** object) {
    if (object == nullptr) return kNoInterface;
    Guid own{};
    if (SameGuid(iid, kUnknownInterface) ||
        (ParseClassId(options_.classId, &own) && SameGuid(iid, own))) {
        AddRef();
        *object = static_cast<DriverInterface*>(this);
        return 0;
    }
    *object = nullptr;
    return kNoInterface;
}

std::uint32_t SimulatedAudioDriver::AddRef() { return ++references_; }

std::uint32_t SimulatedAudioDriver::Release() {
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
}

Bool SimulatedAudioDriver::init(void*) { return options_.failInit ? 0 : 1; }

void SimulatedAudioDriver::getDriverName(char* name) { CopyName(name, 32, options_.name); }

std::int32_t SimulatedAudioDriver::getDriverVersion() { return kDriverVersion; }

void SimulatedAudioDriver::getErrorMessage(char* text) {
    CopyName(text, 124, options_.failInit ? kInitFailure : "");
}

Error SimulatedAudioDriver::start() {
    if (buffers_.empty() || callbacks_ == nullptr) return kInvalidMode;
    if (streaming_) return kOk;
    stopRequested_ = false;
    samplePosition_ = 0;
    thread_ = std::make_unique<platform::Thread>();
    streaming_ = true;
    if (!thread_->Start([this] { return StreamBody(); })) {
        streaming_ = false;
        thread_.reset();
        return kNotPresent;
    }
    return kOk;
}

Error SimulatedAudioDriver::stop() {
    StopStreaming();
    return kOk;
}

// The streaming thread ends after the buffer it is delivering; that may wait for the host's
// callback, which is the host's to bound.
void SimulatedAudioDriver::StopStreaming() {
    stopRequested_ = true;
    if (thread_) {
        thread_->Join(platform::kInfinite);
        thread_.reset();
    }
    streaming_ = false;
}

Error SimulatedAudioDriver::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
    if (inputs == nullptr || outputs == nullptr) return kInvalidParameter;
    *inputs = options_.inputs;
    *outputs = options_.outputs;
    return kOk;
}

Error SimulatedAudioDriver::getLatencies(std::int32_t* input, std::int32_t* output) {
    if (input == nullptr || output == nullptr) return kInvalidParameter;
    *input = *output = kLatencyFrames;
    return kOk;
}

Error SimulatedAudioDriver::getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                          std::int32_t* preferredSize, std::int32_t* granularity) {
    if (!minSize || !maxSize || !preferredSize || !granularity) return kInvalidParameter;
    *minSize = options_.minimumBufferSize;
    *maxSize = options_.maximumBufferSize;
    *preferredSize = preferredBufferSize_;
    *granularity = -1;  // powers of two
    return kOk;
}

Error SimulatedAudioDriver::canSampleRate(double rate) {
    return std::find(options_.rates.begin(), options_.rates.end(), rate) != options_.rates.end()
               ? kOk
               : kNoClock;
}

Error SimulatedAudioDriver::getSampleRate(double* rate) {
    if (rate == nullptr) return kInvalidParameter;
    *rate = sampleRate_;
    return kOk;
}

Error SimulatedAudioDriver::setSampleRate(double rate) {
    if (canSampleRate(rate) != kOk) return kNoClock;
    if (streaming_) return rate == sampleRate_ ? kOk : kInvalidMode;
    sampleRate_ = rate;
    return kOk;
}

Error SimulatedAudioDriver::getClockSources(ClockSource* clocks, std::int32_t* count) {
    if (clocks == nullptr || count == nullptr || *count < 1) return kInvalidParameter;
    std::memset(clocks, 0, sizeof *clocks);
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = 1;
    CopyName(clocks->name, sizeof clocks->name, "Internal");
    *count = 1;
    return kOk;
}

Error SimulatedAudioDriver::setClockSource(std::int32_t index) {
    return index == 0 ? kOk : kInvalidParameter;
}

Error SimulatedAudioDriver::getSamplePosition(Counter64* position, Counter64* stamp) {
    if (position == nullptr || stamp == nullptr) return kInvalidParameter;
    if (!streaming_) return kNotPresent;
    *position = Split(samplePosition_.load());
    *stamp = Split(std::uint64_t{positionTick_.load()} * 1000000u);  // nanoseconds
    return kOk;
}

Error SimulatedAudioDriver::getChannelInfo(ChannelInfo* info) {
    if (info == nullptr) return kInvalidParameter;
    const std::int32_t count = info->isInput ? options_.inputs : options_.outputs;
    if (info->channel < 0 || info->channel >= count) return kInvalidParameter;
    info->isActive = 0;
    for (const ChannelBuffers& b : buffers_)
        if (b.isInput == (info->isInput != 0) && b.channel == info->channel) info->isActive = 1;
    info->channelGroup = 0;
    info->type = options_.sampleType;
    std::snprintf(info->name, sizeof info->name, "%s %d", info->isInput ? "In" : "Out",
                  static_cast<int>(info->channel + 1));
    return kOk;
}

std::uint32_t SimulatedAudioDriver::ContainerBytes(std::int32_t sampleType) {
    switch (sampleType) {
        case kInt16Lsb: return 2;
        case kInt24Lsb: return 3;
        case kInt32Lsb: return 4;
        default: return 0;
    }
}

Error SimulatedAudioDriver::createBuffers(BufferInfo* infos, std::int32_t count,
                                          std::int32_t bufferSize, Callbacks* callbacks) {
    if (!buffers_.empty() || streaming_) return kInvalidMode;
    const std::uint32_t container = ContainerBytes(options_.sampleType);
    if (infos == nullptr || callbacks == nullptr || count <= 0 || container == 0 ||
        bufferSize <= 0 || bufferSize > options_.maximumBufferSize)
        return kInvalidParameter;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t limit = infos[i].isInput ? options_.inputs : options_.outputs;
        if (infos[i].channelNum < 0 || infos[i].channelNum >= limit) return kInvalidParameter;
    }
    // Each half holds exactly one buffer of one channel: a host reading further reads past it.
    buffers_.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ChannelBuffers& b = buffers_[static_cast<std::size_t>(i)];
        b.isInput = infos[i].isInput != 0;
        b.channel = infos[i].channelNum;
        AudioChannelSignal signal;
        if (b.isInput && static_cast<std::size_t>(b.channel) < options_.signals.size())
            signal = options_.signals[static_cast<std::size_t>(b.channel)];
        b.source = ChannelSignalSource(signal, options_.disturbance, options_.noiseSeed, b.channel);
        for (int half = 0; half < 2; ++half) {
            b.halves[half].reset(new std::uint8_t[container * static_cast<std::uint32_t>(bufferSize)]());
            infos[i].buffers[half] = b.halves[half].get();
        }
    }
    bufferFrames_ = bufferSize;
    callbacks_ = callbacks;
    useTimeInfo_ = callbacks->asioMessage(kSelectorSupported, kSupportsTimeInfo, nullptr, nullptr) == 1 &&
                   callbacks->asioMessage(kSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    return kOk;
}

Error SimulatedAudioDriver::disposeBuffers() {
    if (buffers_.empty()) return kInvalidMode;
    StopStreaming();
    FreeBuffers();
    return kOk;
}

void SimulatedAudioDriver::FreeBuffers() {
    buffers_.clear();
    bufferFrames_ = 0;
    callbacks_ = nullptr;
}

Error SimulatedAudioDriver::controlPanel() { return kNotPresent; }

Error SimulatedAudioDriver::future(std::int32_t, void*) { return kInvalidParameter; }

Error SimulatedAudioDriver::outputReady() { return kNotPresent; }

// Buffer n is due when n + 1 buffers' worth of frames have passed on the platform clock since
// the start; the stream never runs ahead of the clock.
std::uint32_t SimulatedAudioDriver::StreamBody() {
    if (options_.onStreamThreadStart) options_.onStreamThreadStart();
    const std::uint32_t startTick = platform::GetTickCount();
    const double msPerBuffer = 1000.0 * bufferFrames_ / sampleRate_;
    std::uint64_t delivered = 0;
    while (!stopRequested_.load()) {
        const double elapsed = platform::GetTickCount() - startTick;
        const std::uint64_t nextFrame = delivered * static_cast<std::uint64_t>(bufferFrames_);
        const bool stalled = options_.stallAtFrame != 0 && nextFrame >= options_.stallAtFrame;
        if (stalled || elapsed < msPerBuffer * static_cast<double>(delivered + 1)) {
            platform::Sleep(1);
            continue;
        }
        const int half = static_cast<int>(delivered % 2);
        FillInputs(half, delivered * static_cast<std::uint64_t>(bufferFrames_));
        samplePosition_ = (delivered + 1) * static_cast<std::uint64_t>(bufferFrames_);
        positionTick_ = platform::GetTickCount();
        DeliverBuffer(half);
        ++delivered;
        ++buffersDelivered_;
    }
    return 0;
}

void SimulatedAudioDriver::DeliverBuffer(int half) {
    if (!useTimeInfo_) {
        callbacks_->bufferSwitch(half, 1);
        return;
    }
    std::memset(&time_, 0, sizeof time_);
    time_.timeInfo.speed = 1.0;
    time_.timeInfo.samplePosition = Split(samplePosition_.load());
    time_.timeInfo.systemTime = Split(std::uint64_t{positionTick_.load()} * 1000000u);
    time_.timeInfo.sampleRate = sampleRate_;
    time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    callbacks_->bufferSwitchTimeInfo(&time_, half, 1);
}

void SimulatedAudioDriver::FillInputs(int half, std::uint64_t firstFrame) {
    const std::uint32_t container = ContainerBytes(options_.sampleType);
    for (ChannelBuffers& b : buffers_) {
        if (!b.isInput) continue;
        std::uint8_t* out = b.halves[half].get();
        for (std::int32_t i = 0; i < bufferFrames_; ++i) {
            const std::int32_t value = b.source.Next(firstFrame + static_cast<std::uint64_t>(i));
            WriteSample(out + static_cast<std::size_t>(i) * container, value,
                        b.source.BelowResolution());
        }
    }
}

// A 24-bit value in the driver's container: type 18 puts it in the upper three bytes and fills
// the lowest with bits below the converter's resolution, which a host must drop.
void SimulatedAudioDriver::WriteSample(std::uint8_t* at, std::int32_t value, std::uint32_t low) const {
    const auto bits = static_cast<std::uint32_t>(value);
    switch (options_.sampleType) {
        case kInt32Lsb: {
            const std::uint32_t word = (bits << 8) | (low & 0xFF);
            for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
            break;
        }
        case kInt24Lsb:
            for (int i = 0; i < 3; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            break;
        case kInt16Lsb:
            for (int i = 0; i < 2; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * (i + 1)));
            break;
        default:
            break;
    }
}

bool ParseClassId(const std::string& text, Guid* id) {
    unsigned int d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    id->data1 = d1;
    id->data2 = static_cast<std::uint16_t>(d2);
    id->data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) id->data4[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

void RegisterSimulatedAudioDriver(const AudioDriverOptions& options) {
    sound::driver::RegisterInProcessDriver(
        options.name, options.classId,
        [options]() -> void* { return static_cast<DriverInterface*>(SimulatedAudioDriver::Create(options)); },
        options.usbPort);
}

}  // namespace sim
