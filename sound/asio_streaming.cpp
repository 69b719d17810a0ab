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

std::uint32_t TASIOSoundPort::ProcessInput(std::int32_t half) {
    if (block == nullptr || (half != 0 && half != 1) || stream.channels == 0 ||
        !IsConvertibleCaptureWidth(stream.captureBytes))
        return 0;
    // Bounded by the buffers as created and by the block.
    const std::uint32_t frames = std::min(stream.frames, block->GetLength());
    for (std::uint32_t c = 0; c < stream.channels; ++c)
        if (stream.sources[c].halves[half] == nullptr || stream.sources[c].container == 0) return 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < stream.channels; ++c) {
            const StreamSource& source = stream.sources[c];
            const std::uint8_t* sample = source.halves[half] + i * source.container;
            block->SetSample(ConvertDriverSample(source.type, sample, stream.captureBytes), i, c);
        }
    }
    AppendBlock();
    return frames;
}

bool TASIOSoundPort::AppendBlock() {
    TWaveData* target = captureTarget.load();
    if (target == nullptr || block == nullptr) return false;
    return target->AppendBytes(block->GetData(),
                               block->FramesToBytes(std::min(stream.frames, block->GetLength())));
}
