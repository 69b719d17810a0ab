// The driver-thread side of the ASIO port: the four callbacks and the conversion of one driver
// buffer into the capture format. Nothing here allocates or locks; the port is looked up, never
// created, so a callback arriving after the port was released does nothing.
#include <algorithm>
#include <cstring>

#include "sound/asio_host.h"
#include "sound/asio_sound_port.h"
#include "sound/sound_port.h"

namespace {

void OnBufferSwitch(std::int32_t half, ASIOBool directProcess);
void OnSampleRateChanged(ASIOSampleRate) {}
ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, std::int32_t half, ASIOBool directProcess);

ASIOCallbacks callbacks = {OnBufferSwitch, OnSampleRateChanged, OnAsioMessage,
                           OnBufferSwitchTimeInfo};

void OnBufferSwitch(std::int32_t half, ASIOBool directProcess) {
    TASIOSoundPort* port = FindAsioPort();
    if (port == nullptr) return;
    ASIOTime time;
    std::memset(&time, 0, sizeof time);
    if (ASIOGetSamplePosition(&time.timeInfo.samplePosition, &time.timeInfo.systemTime) == ASE_OK)
        time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    OnBufferSwitchTimeInfo(&time, half, directProcess);
}

ASIOTime* OnBufferSwitchTimeInfo(ASIOTime*, std::int32_t half, ASIOBool) {
    TASIOSoundPort* port = FindAsioPort();
    if (port != nullptr) port->HandleBufferSwitch(half);
    return nullptr;
}

}  // namespace

ASIOCallbacks* AsioPortCallbacks() { return &callbacks; }

std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
    switch (selector) {
        case kAsioSelectorSupported:
            return value == kAsioEngineVersion || value == kAsioResetRequest ||
                           value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                           value == kAsioSupportsTimeInfo || value == kAsioSupportsTimeCode ||
                           value == kAsioSupportsInputMonitor
                       ? 1
                       : 0;
        case kAsioEngineVersion: return 2;
        case kAsioResetRequest: return 1;
        case kAsioBufferSizeChange: return 0;
        case kAsioResyncRequest: return 1;
        case kAsioLatenciesChanged: return 1;
        case kAsioSupportsTimeInfo: return 1;
        case kAsioSupportsTimeCode: return 0;
        default: return 0;
    }
}

void SampleTypeSizes(ASIOSampleType type, std::uint32_t* container, std::uint32_t* significant) {
    switch (type) {
        case ASIOSTInt16LSB: *container = 2; *significant = 2; break;
        case ASIOSTInt24LSB: *container = 3; *significant = 3; break;
        case ASIOSTInt32LSB: *container = 4; *significant = 3; break;
        default: *container = 0; *significant = 0; break;
    }
}

bool IsConvertibleCaptureWidth(std::uint16_t bytesPerSample) {
    return bytesPerSample >= 2 && bytesPerSample <= 4;
}

std::int32_t ConvertDriverSample(ASIOSampleType type, const std::uint8_t* sample,
                                 std::uint16_t captureBytes) {
    std::uint32_t container = 0, significant = 0;
    SampleTypeSizes(type, &container, &significant);
    if (container == 0 || !IsConvertibleCaptureWidth(captureBytes)) return 0;
    // The sample's bytes at the top of a 32-bit word put every type on one full scale; the
    // arithmetic shift then keeps the capture width's upper bits with their sign.
    std::uint32_t word = 0;
    for (std::uint32_t b = 0; b < container; ++b)
        word |= static_cast<std::uint32_t>(sample[b]) << (8 * (4 - container + b));
    return static_cast<std::int32_t>(word) >> (32 - 8 * captureBytes);
}

void TASIOSoundPort::HandleBufferSwitch(std::int32_t half) {
    // Counted before the flags are looked at: Stop sets the flags first and then waits for the
    // count, so a callback either sees the stop or is waited for.
    callbacksInside.fetch_add(1);
    if (!stopRequested.load() && running.load() && (flags.load() & kCaptureRequested) != 0)
        ProcessInput(half);
    callbacksInside.fetch_sub(1);
}

namespace {

// Samples and frames are little-endian: on a little-endian host (every one this runs on) they
// are moved as whole words.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// One driver sample (container bytes, little-endian) put at the top of a 32-bit word, then cut to
// the capture width with its sign, as ConvertDriverSample does. Written out per container, so the
// compiler makes one load of each.
template <std::uint32_t Container, std::uint32_t Capture>
inline std::uint32_t ConvertSample(const std::uint8_t* sample) {
    static_assert(Container >= 2 && Container <= 4 && Capture >= 2 && Capture <= 4, "sample sizes");
    std::uint32_t word;
    if constexpr (Container == 4 && kLittleEndianHost) {
        std::memcpy(&word, sample, sizeof word);
    } else if constexpr (Container == 4) {
        word = std::uint32_t{sample[0]} | std::uint32_t{sample[1]} << 8 | std::uint32_t{sample[2]} << 16 |
               std::uint32_t{sample[3]} << 24;
    } else if constexpr (Container == 3) {
        word = std::uint32_t{sample[0]} << 8 | std::uint32_t{sample[1]} << 16 | std::uint32_t{sample[2]} << 24;
    } else {
        word = std::uint32_t{sample[0]} << 16 | std::uint32_t{sample[1]} << 24;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> (32 - 8 * Capture));
}

// One channel of a driver buffer into its place in every frame of the block.
template <std::uint32_t Container, std::uint32_t Capture>
void ConvertChannel(const std::uint8_t* from, std::uint8_t* to, std::uint32_t frames, std::size_t frameBytes) {
    for (std::uint32_t i = 0; i < frames; ++i, from += Container, to += frameBytes) {
        const std::uint32_t value = ConvertSample<Container, Capture>(from);
        for (std::uint32_t b = 0; b < Capture; ++b) to[b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

template <std::uint32_t Capture>
void ConvertChannelFrom(std::uint32_t container, const std::uint8_t* from, std::uint8_t* to,
                        std::uint32_t frames, std::size_t frameBytes) {
    switch (container) {
        case 2: ConvertChannel<2, Capture>(from, to, frames, frameBytes); break;
        case 3: ConvertChannel<3, Capture>(from, to, frames, frameBytes); break;
        case 4: ConvertChannel<4, Capture>(from, to, frames, frameBytes); break;
        default: break;
    }
}

void ConvertChannelAny(std::uint32_t container, std::uint32_t capture, const std::uint8_t* from,
                       std::uint8_t* to, std::uint32_t frames, std::size_t frameBytes) {
    switch (capture) {
        case 2: ConvertChannelFrom<2>(container, from, to, frames, frameBytes); break;
        case 3: ConvertChannelFrom<3>(container, from, to, frames, frameBytes); break;
        case 4: ConvertChannelFrom<4>(container, from, to, frames, frameBytes); break;
        default: break;
    }
}

// The capture's own case, two channels of one type into 3-byte stereo frames: each 6-byte frame
// is put together in a 64-bit word and stored at once; the store's two spare bytes land in the
// next frame, which is written after, so only the last frame is stored in its own 6 bytes.
template <std::uint32_t Container>
inline std::uint64_t Stereo24Frame(const std::uint8_t* left, const std::uint8_t* right) {
    constexpr std::uint32_t kMask = 0xFFFFFF;
    return (ConvertSample<Container, 3>(left) & kMask) |
           (static_cast<std::uint64_t>(ConvertSample<Container, 3>(right) & kMask) << 24);
}

// The frame's bytes in order. On a little-endian host (every one this runs on) that is the word's
// own memory, stored at once; elsewhere byte by byte.
template <std::size_t Count>
inline void StoreLe(std::uint8_t* to, std::uint64_t value) {
    if constexpr (kLittleEndianHost) {
        std::memcpy(to, &value, Count);
    } else {
        for (std::size_t b = 0; b < Count; ++b) to[b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

template <std::uint32_t Container>
void ConvertStereo24(const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* to,
                     std::uint32_t frames) {
    constexpr std::size_t kFrameBytes = 6;
    if (frames == 0) return;
    for (std::uint32_t i = 0; i + 1 < frames; ++i, left += Container, right += Container, to += kFrameBytes)
        StoreLe<8>(to, Stereo24Frame<Container>(left, right));
    StoreLe<6>(to, Stereo24Frame<Container>(left, right));
}

}  // namespace

// The whole buffer in one pass per channel, straight into the block's memory; the block's record
// position is counted once, for all its frames.
std::uint32_t TASIOSoundPort::ProcessInput(std::int32_t half) {
    if (block == nullptr || (half != 0 && half != 1) || stream.channels == 0 ||
        !IsConvertibleCaptureWidth(stream.captureBytes))
        return 0;
    // Bounded by the buffers as created and by the block.
    const std::uint32_t frames = std::min(stream.frames, block->GetLength());
    for (std::uint32_t c = 0; c < stream.channels; ++c)
        if (stream.sources[c].halves[half] == nullptr || stream.sources[c].container == 0) return 0;
    const TWaveFormat& format = block->GetFormat();
    std::uint8_t* frameData = block->FramesAt(0, frames);
    if (frameData == nullptr || format.bytesPerSample != stream.captureBytes || format.channels == 0) return 0;
    const std::size_t frameBytes = std::size_t{format.channels} * format.bytesPerSample;
    const StreamSource& left = stream.sources[0];
    const StreamSource& right = stream.sources[1];
    if (stream.channels == 2 && format.channels == 2 && stream.captureBytes == 3 &&
        left.container == right.container && (left.container == 3 || left.container == 4)) {
        if (left.container == 4)
            ConvertStereo24<4>(left.halves[half], right.halves[half], frameData, frames);
        else
            ConvertStereo24<3>(left.halves[half], right.halves[half], frameData, frames);
    } else {
        // A one-channel block takes every channel at its one place, the last one staying.
        for (std::uint32_t c = 0; c < stream.channels; ++c) {
            const std::uint32_t place = std::min<std::uint32_t>(c, format.channels - 1u);
            ConvertChannelAny(stream.sources[c].container, stream.captureBytes, stream.sources[c].halves[half],
                              frameData + std::size_t{place} * format.bytesPerSample, frames, frameBytes);
        }
    }
    block->CountWrittenFrames(frames);
    AppendBlock();
    return frames;
}

bool TASIOSoundPort::AppendBlock() {
    TWaveData* target = captureTarget.load();
    if (target == nullptr || block == nullptr) return false;
    return target->AppendBytes(block->GetData(),
                               block->FramesToBytes(std::min(stream.frames, block->GetLength())));
}
