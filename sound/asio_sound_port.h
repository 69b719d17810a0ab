// The one process-wide object that deals with ASIO drivers: the table of devices built from the
// registered drivers, and for the entry a port opens the loaded driver, its format, buffers and
// streaming state. Everything here runs on the user-interface thread except the buffer switch
// handling (sound/asio_streaming.cpp), which runs on the driver's thread.
//
// What the driver's thread sees is kept apart: flags it tests are atomics, and the layout of the
// stream (frames, sample sizes, the driver's buffers) is recorded when the buffers are created and
// never read from the device table, which a re-enumeration may rewrite meanwhile. A count of
// callbacks inside lets Stop and Close, and an Open that abandons a stream, wait (bounded) until
// no callback still converts before the driver is stopped and buffers are freed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <cstdint>

#include "signal/wave_data.h"
#include "signal/wave_format.h"
#include "sound/asio_device.h"
#include "sound/asio_types.h"
#include "sound/driver/registry.h"

class TASIOSoundPort final {
public:
    static constexpr int kMaxDevices = 256;
    // Bit of flags: capture requested by Record.
    static constexpr std::uint16_t kCaptureRequested = 2;
    // How long Stop and Close wait for a callback still inside, in platform milliseconds.
    static constexpr std::uint32_t kCallbackLeaveBoundMs = 1000;

    TASIOSoundPort();
    ~TASIOSoundPort();
    TASIOSoundPort(const TASIOSoundPort&) = delete;
    TASIOSoundPort& operator=(const TASIOSoundPort&) = delete;

    int GetDeviceCount();
    bool HasInputs(int index) const;
    bool HasOutputs(int index) const;
    bool IsProductDevice(int index) const;
    // Why a listed driver is not usable, in its own words ("... is busy: another program uses
    // it"); empty when it is, or said nothing.
    const std::string& DriverProblem(int index) const;
    // The USB port of the device an entry's driver records from (DriverEntry::usbPort); empty
    // when it is not known.
    const std::string& DriverPort(int index) const;
    // The loaded driver's text of what it refused last (a rate, its buffers).
    std::string DriverErrorMessage() const;
    void EnumerateDevices();
    void ResetDeviceTable();
    // While the table is held (TSoundDeviceListing), GetDeviceCount reads it as listed instead of
    // listing again. The first hold lists afresh when listAgain, unless a stream runs: an idle
    // driver (a stream stopped by an abort) is closed first, since listing unloads it.
    void HoldTable(bool listAgain);
    void ReleaseTable();

    // direction: 1 output, 2 input.
    bool SelectDevice(int index, int direction);
    bool SetFormat(const TWaveFormat& newFormat);
    bool IsFormatSupported(std::uint32_t sampleRate, std::uint16_t bytesPerSample) const;
    bool Record(TWaveData* target);
    bool Start();
    bool PrepareDriver();
    bool CreateBuffers();
    void Stop();
    virtual void Close();  // the port is final: its destructor need not be virtual

    // Driver thread: one buffer switch (the time information is not used). Does nothing unless
    // streaming with a capture requested.
    void HandleBufferSwitch(std::int32_t half);
    // Converts one driver buffer half into the block and appends it: the frames converted.
    std::uint32_t ProcessInput(std::int32_t half);
    bool AppendBlock();

    // For diagnostics and tests.
    const TAsioDevice& Device(int index) const { return devices[index]; }
    int CurrentDevice() const { return currentDevice; }
    bool IsReady() const { return ready; }
    // Whether the last SelectDevice found the listed driver gone: it could not be made any more.
    bool ListedDriverGone() const { return listedDriverGone; }
    bool IsRunning() const { return running.load(); }
    const TWaveFormat& Format() const { return format; }
    const TWaveData* Block() const { return block.get(); }

private:
    // One capture channel as the driver gives it: a driver may give its channels different
    // sample types, so each is converted by its own.
    struct StreamSource {
        const std::uint8_t* halves[2] = {};
        ASIOSampleType type = 0;
        std::uint32_t container = 0;  // bytes per driver sample
    };
    // What the callbacks convert, fixed when the driver buffers are made.
    struct StreamLayout {
        std::uint32_t frames = 0;    // frames per driver buffer
        std::uint32_t channels = 0;  // capture channels: 1 or 2
        std::uint16_t captureBytes = 0;
        StreamSource sources[2];
    };

    void EnumerateDriver(int* slot, const sound::driver::DriverEntry& driver);
    // Loads the driver an entry of the table was listed from, without listing again.
    bool LoadListedDriver(const TAsioDevice& entry);
    void ReleaseEntry(int slot);
    void ClearEntry(TAsioDevice& entry);
    bool ValidIndex(int index) const { return index >= 0 && index < kMaxDevices; }
    // Whether every channel a capture would take has a sample type that converts.
    bool CaptureChannelsConvert(const TAsioDevice& current, int base) const;
    void RecordStreamLayout();
    // Stops the callbacks from converting and waits (bounded) until none is inside.
    void QuietCallbacks();
    // false when a callback was still inside after the bound.
    bool WaitForCallbacksToLeave();
    void DisposeDriverBuffers();

    std::atomic<std::uint16_t> flags{0};
    int currentDevice = -1;
    int selectedInput = -1;
    int selectedOutput = -1;
    TWaveFormat format{48000, 2, 4};
    TAsioDevice devices[kMaxDevices];
    std::string problems[kMaxDevices];
    std::string ports[kMaxDevices];
    int deviceCount = 0;
    int tableHolds = 0;
    std::vector<sound::driver::DriverEntry> listedDrivers;  // as the table was built from them
    bool ready = false;
    bool listedDriverGone = false;
    std::atomic<bool> stopRequested{true};
    std::atomic<bool> running{false};
    std::unique_ptr<ASIOBufferInfo[]> bufferInfos;
    std::int32_t inputCount = 0;
    std::int32_t inputBuffer0 = -1;
    std::int32_t inputBuffer1 = -1;
    std::atomic<TWaveData*> captureTarget{nullptr};
    std::unique_ptr<TWaveData> block;
    StreamLayout stream;
    std::atomic<int> callbacksInside{0};
};

class AsioDrivers;

// The process-wide callbacks record given to the driver (sound/asio_streaming.cpp).
ASIOCallbacks* AsioPortCallbacks();

// The answer of the message callback to a selector.
std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);

// Bytes per sample of the capture a channel of an ASIO sample type gives (0: not supported).
int CaptureBytesPerSample(ASIOSampleType type);
// ASIO sample type → (container bytes, significant bytes); (0, 0) when not supported.
void SampleTypeSizes(ASIOSampleType type, std::uint32_t* container, std::uint32_t* significant);
// Capture widths a driver sample converts to: 2, 3 or 4 bytes, each holding the sample at its own
// full scale (the sample's top 16, 24 or 32 bits).
bool IsConvertibleCaptureWidth(std::uint16_t bytesPerSample);
// One driver sample of a supported type (container bytes at sample) as a signed value at the full
// scale of a capture width that converts.
std::int32_t ConvertDriverSample(ASIOSampleType type, const std::uint8_t* sample,
                                 std::uint16_t captureBytes);
