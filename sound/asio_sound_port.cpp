#include "sound/asio_sound_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "product/product.h"
#include "sound/asio_host.h"

namespace {

constexpr double kProbeRates[] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                  44100, 48000, 88200, 96000, 176400, 192000};
constexpr double kAssumedRates[] = {44100, 48000, 88200, 96000, 192000};
constexpr std::uint32_t kProductRates[] = {4000, 6000, 8000, 12000, 24000, 48000, 96000, 192000};
static_assert(sizeof kProbeRates / sizeof kProbeRates[0] <= kAsioRateSlots, "rate table");

constexpr char kLoadFailureFormat[] = "Failure on loadAsioDriver() for Device: %s\n";
constexpr char kPairSuffixFormat[] = " (%d/%d)";
constexpr int kLastSlot = TASIOSoundPort::kMaxDevices - 1;
// Channel counts beyond this are not a real driver's answer; its entry is not valid.
constexpr std::int32_t kMaxDriverChannels = 1024;

enum : int { kDirectionOutput = 1, kDirectionInput = 2 };

ASIODriverInfo HostDriverInfo() {
    ASIODriverInfo info;
    std::memset(&info, 0, sizeof info);
    info.asioVersion = kAsioHostVersion;
    return info;
}

template <std::size_t N>
std::string BoundedText(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// Appends text to a name buffer, truncating; the name stays terminated.
void AppendBounded(char (&name)[kAsioNameLength], const char* text) {
    const std::size_t used = strnlen(name, kAsioNameLength - 1);
    std::snprintf(name + used, kAsioNameLength - used, "%s", text);
}

}  // namespace

int CaptureBytesPerSample(ASIOSampleType type) {
    switch (type) {
        case ASIOSTInt16LSB: return 2;
        case ASIOSTInt24LSB: return 3;
        case ASIOSTInt32LSB: return 3;
        default: return 0;
    }
}

TASIOSoundPort::TASIOSoundPort() {
    for (TAsioDevice& entry : devices) {
        entry.channelInfos = nullptr;
        ClearEntry(entry);
    }
    EnumerateDevices();
}

// Streaming stops, and every callback has left, before anything it reads is freed.
TASIOSoundPort::~TASIOSoundPort() {
    Close();
    ResetDeviceTable();
    block.reset();
}

void TASIOSoundPort::ClearEntry(TAsioDevice& entry) {
    entry.valid = false;
    std::memset(entry.driverName, 0, sizeof entry.driverName);
    std::memset(entry.displayName, 0, sizeof entry.displayName);
    entry.inputChannels = 0;
    entry.outputChannels = 0;
    std::fill(std::begin(entry.sampleRates), std::end(entry.sampleRates), 0.0);
    entry.sampleRateCount = 0;
    entry.preferredBufferSize = 0;
    entry.isProductDevice = false;
    entry.firstChannel = 0;
    entry.channelInfos = nullptr;
}

// The channel table belongs to a driver's first entry; pair entries only share it.
void TASIOSoundPort::ReleaseEntry(int slot) {
    TAsioDevice& entry = devices[slot];
    problems[slot].clear();
    ports[slot].clear();
    if (entry.firstChannel == 0) delete[] entry.channelInfos;
    ClearEntry(entry);
}

void TASIOSoundPort::ResetDeviceTable() {
    for (int slot = 0; slot < kMaxDevices; ++slot) ReleaseEntry(slot);
    selectedInput = -1;
    selectedOutput = -1;
    deviceCount = 0;
}

int TASIOSoundPort::GetDeviceCount() {
    if (!ready && tableHolds == 0) EnumerateDevices();
    return deviceCount;
}

void TASIOSoundPort::HoldTable(bool listAgain) {
    if (tableHolds++ > 0 || !listAgain || running) return;
    if (ready) Close();
    EnumerateDevices();
}

void TASIOSoundPort::ReleaseTable() {
    if (tableHolds > 0) --tableHolds;
}

bool TASIOSoundPort::HasInputs(int index) const {
    return ValidIndex(index) && devices[index].valid && devices[index].inputChannels > 0;
}

bool TASIOSoundPort::HasOutputs(int index) const {
    return ValidIndex(index) && devices[index].valid && devices[index].outputChannels > 0;
}

bool TASIOSoundPort::IsProductDevice(int index) const {
    return ValidIndex(index) && devices[index].isProductDevice;
}

const std::string& TASIOSoundPort::DriverPort(int index) const {
    static const std::string none;
    return ValidIndex(index) ? ports[index] : none;
}

const std::string& TASIOSoundPort::DriverProblem(int index) const {
    static const std::string none;
    return ValidIndex(index) ? problems[index] : none;
}

std::string TASIOSoundPort::DriverErrorMessage() const { return ASIODriverErrorMessage(); }

void TASIOSoundPort::EnumerateDevices() {
    AsioDrivers list;
    ResetDeviceTable();
    listedDrivers.clear();
    int slot = 0;
    for (int driver = 0;; ++driver) {
        // The entry is cleared only for a driver that exists: with a full table the last entry
        // holds the last driver and must survive the end of the list.
        char name[kAsioNameLength] = {};
        if (list.asioGetDriverName(driver, name, kAsioNameLength) != 0) break;
        // A list longer than the table keeps overwriting the last entry.
        ReleaseEntry(slot);
        std::memcpy(devices[slot].driverName, name, sizeof name);
        listedDrivers.push_back(*list.entry(driver));
        EnumerateDriver(&slot, listedDrivers.back());
        deviceCount = std::max(deviceCount, slot + 1);
        if (slot < kLastSlot) ++slot;
    }
}

bool TASIOSoundPort::LoadListedDriver(const TAsioDevice& entry) {
    for (const sound::driver::DriverEntry& driver : listedDrivers)
        if (driver.name == entry.driverName) return loadAsioDriver(driver);
    return loadAsioDriver(entry.driverName);
}

void TASIOSoundPort::EnumerateDriver(int* slot, const sound::driver::DriverEntry& driver) {
    TAsioDevice& entry = devices[*slot];
    const bool isProduct = driver.product;
    ports[*slot] = driver.usbPort;
    // Listed by name only: no channels, never selected, never opened.
    if (!driver.openedToList) {
        std::memcpy(entry.displayName, entry.driverName, sizeof entry.displayName);
        return;
    }
    bool failed = false;
    // A name the table cut short names no driver, as when it was looked up by name.
    if (driver.name != entry.driverName || !loadAsioDriver(driver)) {
        char text[kAsioNameLength + sizeof kLoadFailureFormat];
        std::snprintf(text, sizeof text, kLoadFailureFormat, entry.driverName);
        platform::ShowMessageBoxA(nullptr, text, product::kProgramCaption,
                                  platform::kMbOk | platform::kMbIconError);
        failed = true;
    }
    entry.isProductDevice = isProduct;
    std::snprintf(entry.displayName, kAsioNameLength, "%s",
                  entry.isProductDevice ? product::kDeviceName : entry.driverName);

    ASIODriverInfo info = HostDriverInfo();
    const bool initialised = ASIOInit(&info) == ASE_OK;
    if (!initialised) problems[*slot] = BoundedText(info.errorMessage);
    if (initialised) {
        if (ASIOGetChannels(&entry.inputChannels, &entry.outputChannels) == ASE_OK) {
            std::int32_t minimum = 0, maximum = 0, granularity = 0;
            if (ASIOGetBufferSize(&minimum, &maximum, &entry.preferredBufferSize, &granularity) !=
                ASE_OK)
                failed = true;
            for (double rate : kProbeRates)
                if (ASIOCanSampleRate(rate) == ASE_OK)
                    entry.sampleRates[entry.sampleRateCount++] = rate;
            if (entry.sampleRateCount == 0)
                for (double rate : kAssumedRates) entry.sampleRates[entry.sampleRateCount++] = rate;
            // A driver without channels, or with counts no driver has, gets no table to read.
            const bool countsUsable = entry.inputChannels >= 0 && entry.outputChannels >= 0 &&
                                      entry.inputChannels <= kMaxDriverChannels &&
                                      entry.outputChannels <= kMaxDriverChannels &&
                                      entry.inputChannels + entry.outputChannels > 0;
            if (!countsUsable) {
                entry.inputChannels = std::max(entry.inputChannels, 0);
                entry.outputChannels = std::max(entry.outputChannels, 0);
                failed = true;
            } else {
                const int total = entry.inputChannels + entry.outputChannels;
                entry.channelInfos = new (std::nothrow) ASIOChannelInfo[total];
                bool answered = entry.channelInfos != nullptr;
                for (int i = 0; answered && i < total; ++i) {
                    ASIOChannelInfo& channel = entry.channelInfos[i];
                    std::memset(&channel, 0, sizeof channel);
                    const bool input = i < entry.inputChannels;
                    channel.channel = input ? i : i - entry.inputChannels;
                    channel.isInput = input ? ASIOTrue : ASIOFalse;
                    answered = ASIOGetChannelInfo(&channel) == ASE_OK;
                }
                if (!answered || CaptureBytesPerSample(entry.channelInfos[0].type) == 0) {
                    delete[] entry.channelInfos;
                    entry.channelInfos = nullptr;
                    failed = true;
                }
            }
            if (!failed) entry.valid = true;
        }
        ASIOExit();
    }

    // Channel pairs of a driver with more than two channels in a direction.
    const int inPairs = entry.inputChannels > 2 ? entry.inputChannels / 2 : 0;
    const int outPairs = entry.outputChannels > 2 ? entry.outputChannels / 2 : 0;
    const int pairs = std::max(inPairs, outPairs);
    if (pairs <= 0) return;
    // The last slot is rewritten by every further driver: no pair copies there, so the first
    // entry never is its own copy.
    for (int k = 1; k < pairs && *slot < kLastSlot; ++k) {
        ++*slot;
        TAsioDevice& pair = devices[*slot];
        pair = entry;
        if (k >= inPairs) pair.inputChannels = 0;
        if (k >= outPairs) pair.outputChannels = 0;
        pair.firstChannel = 2 * k;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, kPairSuffixFormat, 2 * k + 1, 2 * k + 2);
        AppendBounded(pair.displayName, suffix);
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, kPairSuffixFormat, 1, 2);
    AppendBounded(entry.displayName, suffix);
}

bool TASIOSoundPort::SelectDevice(int index, int direction) {
    // A search that found nothing gives -1: no entry, like an index past the table.
    if (!ValidIndex(index)) return false;
    listedDriverGone = false;
    if (direction == kDirectionInput) selectedInput = index;
    if (direction == kDirectionOutput) selectedOutput = index;
    if (selectedInput >= 0 && selectedOutput >= 0 &&
        std::strncmp(devices[selectedInput].driverName, devices[selectedOutput].driverName,
                     kAsioNameLength) != 0)
        return false;
    currentDevice = index;
    const TAsioDevice& entry = devices[index];
    if (!entry.valid) {
        ready = false;
        return false;
    }
    if (entry.inputChannels + entry.outputChannels <= 0) {
        currentDevice = -1;
        return false;
    }
    if (!ready) {
        flags = 0;
        if (!LoadListedDriver(entry)) {
            listedDriverGone = true;
            currentDevice = -1;
            return false;
        }
        ASIODriverInfo info = HostDriverInfo();
        if (ASIOInit(&info) != ASE_OK) {
            currentDevice = -1;
            ASIOExit();
            return false;
        }
        ready = true;
    }
    // A stream still going is abandoned: no callback may be converting when Start next frees
    // and remakes the buffers and the block.
    if (running) QuietCallbacks();
    running = false;
    return true;
}

bool TASIOSoundPort::SetFormat(const TWaveFormat& newFormat) {
    format.Set(newFormat.sampleRate, newFormat.channels, newFormat.bytesPerSample);
    return IsFormatSupported(format.sampleRate, format.bytesPerSample);
}

bool TASIOSoundPort::IsFormatSupported(std::uint32_t sampleRate, std::uint16_t bytesPerSample) const {
    if (currentDevice < 0 || currentDevice >= deviceCount) return false;
    const TAsioDevice& entry = devices[currentDevice];
    if (entry.isProductDevice) {
        if (bytesPerSample != 2 && bytesPerSample != 3) return false;
        return std::find(std::begin(kProductRates), std::end(kProductRates), sampleRate) !=
               std::end(kProductRates);
    }
    const int count = std::min(entry.sampleRateCount, kAsioRateSlots);
    return std::find(entry.sampleRates, entry.sampleRates + count,
                     static_cast<double>(sampleRate)) != entry.sampleRates + count;
}

bool TASIOSoundPort::Record(TWaveData* target) {
    if (!ready) return false;
    captureTarget = target;
    flags |= kCaptureRequested;
    return true;
}

bool TASIOSoundPort::Start() {
    if (!ready) return false;
    if (running) return true;
    stopRequested = false;
    if (!PrepareDriver()) return false;
    // Without the buffers asked for, the driver is not started: there is nothing to convert.
    if (!CreateBuffers()) return false;
    // Running before the driver starts: its first buffer may arrive on its own thread before
    // ASIOStart returns, and would otherwise be dropped (the recording then begins a block late).
    running = true;
    if (ASIOStart() != ASE_OK) {
        running = false;
        return false;
    }
    return true;
}

// The driver's buffers and what the callbacks knew of them go together.
void TASIOSoundPort::DisposeDriverBuffers() {
    if (bufferInfos != nullptr) {
        ASIODisposeBuffers();
        bufferInfos.reset();
    }
    stream = StreamLayout{};
}

bool TASIOSoundPort::PrepareDriver() {
    if (currentDevice < 0 || currentDevice >= kMaxDevices) return false;
    if (ASIOSetSampleRate(static_cast<double>(format.sampleRate)) != ASE_OK) return false;
    ASIOStop();
    DisposeDriverBuffers();
    ASIOExit();
    // The driver is reloaded: until that succeeds no driver is ready, and a failure leaves the
    // port closed, so that the next Open loads it again.
    TAsioDevice& entry = devices[currentDevice];
    ASIODriverInfo info = HostDriverInfo();
    if (!LoadListedDriver(entry) || ASIOInit(&info) != ASE_OK) {
        ASIOExit();
        currentDevice = -1;
        ready = false;
        running = false;
        return false;
    }
    std::int32_t minimum = 0, maximum = 0, granularity = 0;
    return ASIOGetBufferSize(&minimum, &maximum, &entry.preferredBufferSize, &granularity) == ASE_OK;
}

bool TASIOSoundPort::CreateBuffers() {
    inputCount = 0;
    inputBuffer0 = inputBuffer1 = -1;
    if (currentDevice < 0 || currentDevice >= kMaxDevices) return false;
    if ((flags & kCaptureRequested) != 0) inputCount = format.channels;
    const TAsioDevice& current = devices[currentDevice];
    const TAsioDevice& input = ValidIndex(selectedInput) ? devices[selectedInput] : current;
    const int base = ValidIndex(selectedInput) ? input.firstChannel : 0;
    bool result = false;
    if (bufferInfos == nullptr && inputCount > 0 && base + inputCount <= input.inputChannels &&
        current.preferredBufferSize > 0 && IsConvertibleCaptureWidth(format.bytesPerSample) &&
        CaptureChannelsConvert(current, base)) {
        bufferInfos.reset(new (std::nothrow) ASIOBufferInfo[inputCount]);
        if (bufferInfos != nullptr) {
            for (int i = 0; i < inputCount; ++i) {
                bufferInfos[i].isInput = ASIOTrue;
                bufferInfos[i].channelNum = base + i;
                bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
            }
            inputBuffer0 = 0;
            if (inputCount > 1) inputBuffer1 = 1;
            result = ASIOCreateBuffers(bufferInfos.get(), inputCount, current.preferredBufferSize,
                                       AsioPortCallbacks()) == ASE_OK;
            if (!result) bufferInfos.reset();
        }
    }
    block.reset();  // before the new one is made: one block at a time
    block.reset(new (std::nothrow) TWaveData(static_cast<std::uint32_t>(std::max(current.preferredBufferSize, 0)),
                                             format));
    if (result) RecordStreamLayout();
    return result && block != nullptr;
}

// The channel records sit at their input channel numbers.
bool TASIOSoundPort::CaptureChannelsConvert(const TAsioDevice& current, int base) const {
    if (current.channelInfos == nullptr) return false;
    for (int channel = base; channel < base + inputCount; ++channel) {
        if (channel < 0 || channel >= current.inputChannels) return false;
        std::uint32_t container = 0, significant = 0;
        SampleTypeSizes(current.channelInfos[channel].type, &container, &significant);
        if (container == 0) return false;
    }
    return true;
}

// The callbacks read only this: the driver's buffers as created, the frame count they were made
// with, each capture channel's sample type and the block's sample width.
void TASIOSoundPort::RecordStreamLayout() {
    stream = StreamLayout{};
    if (block == nullptr) return;
    const TAsioDevice& current = devices[currentDevice];
    StreamLayout layout;
    layout.frames = static_cast<std::uint32_t>(current.preferredBufferSize);
    layout.channels = inputBuffer1 >= 0 ? 2 : 1;
    layout.captureBytes = block->GetFormat().bytesPerSample;
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
        const int channel = bufferInfos[c].channelNum;
        if (current.channelInfos == nullptr || channel < 0 || channel >= current.inputChannels) return;
        StreamSource& source = layout.sources[c];
        source.type = current.channelInfos[channel].type;
        std::uint32_t significant = 0;
        SampleTypeSizes(source.type, &source.container, &significant);
        for (int half = 0; half < 2; ++half)
            source.halves[half] = static_cast<const std::uint8_t*>(bufferInfos[c].buffers[half]);
    }
    stream = layout;
}

bool TASIOSoundPort::WaitForCallbacksToLeave() {
    const std::uint32_t start = platform::GetTickCount();
    while (callbacksInside.load() != 0) {
        if (platform::GetTickCount() - start >= kCallbackLeaveBoundMs) {
            platform::DebugOutputA("ASIO port: a buffer switch is still inside; stopping anyway\n");
            return false;
        }
        platform::Sleep(1);
    }
    return true;
}

void TASIOSoundPort::QuietCallbacks() {
    stopRequested = true;
    running = false;
    WaitForCallbacksToLeave();
}

void TASIOSoundPort::Stop() {
    QuietCallbacks();
    ASIOStop();
    DisposeDriverBuffers();
    flags = 0;
}

void TASIOSoundPort::Close() {
    Stop();
    ASIOExit();
    ready = false;
    stopRequested = true;
    running = false;
}
