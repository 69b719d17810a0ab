// The ASIO driver interface as the simulated driver sees it: the records it fills and the host
// functions it calls, declared here on the driver's side so that a host that lays a record out
// wrongly meets a driver that disagrees. Every "long" of the interface is 32 bits.
#pragma once

#include <cstdint>

#include "platform/com_call.h"

namespace sim {
namespace asio_abi {

using Error = std::int32_t;
using Bool = std::int32_t;

constexpr Error kOk = 0;
constexpr Error kSuccess = 0x3F4847A0;
constexpr Error kNotPresent = -1000;
constexpr Error kInvalidParameter = -998;
constexpr Error kInvalidMode = -997;
constexpr Error kNoClock = -995;
constexpr Error kNoMemory = -994;

constexpr std::int32_t kInt16Lsb = 16;
constexpr std::int32_t kInt24Lsb = 17;
constexpr std::int32_t kInt32Lsb = 18;

// Host message selectors the driver asks about.
constexpr std::int32_t kSelectorSupported = 1;
constexpr std::int32_t kSupportsTimeInfo = 7;

constexpr std::uint32_t kSystemTimeValid = 1;
constexpr std::uint32_t kSamplePositionValid = 2;
constexpr std::uint32_t kSampleRateValid = 4;

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

struct Counter64 {
    std::uint32_t hi;
    std::uint32_t lo;
};

struct ClockSource {
    std::int32_t index;
    std::int32_t associatedChannel;
    std::int32_t associatedGroup;
    Bool isCurrentSource;
    char name[32];
};

struct ChannelInfo {
    std::int32_t channel;
    Bool isInput;
    Bool isActive;
    std::int32_t channelGroup;
    std::int32_t type;
    char name[32];
};

struct BufferInfo {
    Bool isInput;
    std::int32_t channelNum;
    void* buffers[2];
};

struct TimeInfo {
    double speed;
    Counter64 systemTime;
    Counter64 samplePosition;
    double sampleRate;
    std::uint32_t flags;
    char reserved[12];
};

struct TimeCode {
    double speed;
    Counter64 timeCodeSamples;
    std::uint32_t flags;
    char future[64];
};

struct Time {
    std::int32_t reserved[4];
    TimeInfo timeInfo;
    TimeCode timeCode;
};

struct Callbacks {
    void (*bufferSwitch)(std::int32_t index, Bool directProcess);
    void (*sampleRateDidChange)(double rate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message,
                                double* opt);
    Time* (*bufferSwitchTimeInfo)(Time* params, std::int32_t index, Bool directProcess);
};

// The driver interface: IUnknown, then the driver's methods in their published order, as plain
// member functions of this compiler (see platform/com_call.h for why that matches the host).
class DriverInterface {
public:
    virtual std::int32_t PLATFORM_COM_CALL QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t PLATFORM_COM_CALL AddRef() = 0;
    virtual std::uint32_t PLATFORM_COM_CALL Release() = 0;

    virtual Bool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual std::int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;
    virtual Error start() = 0;
    virtual Error stop() = 0;
    virtual Error getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
    virtual Error getLatencies(std::int32_t* input, std::int32_t* output) = 0;
    virtual Error getBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                                std::int32_t* preferredSize, std::int32_t* granularity) = 0;
    virtual Error canSampleRate(double rate) = 0;
    virtual Error getSampleRate(double* rate) = 0;
    virtual Error setSampleRate(double rate) = 0;
    virtual Error getClockSources(ClockSource* clocks, std::int32_t* count) = 0;
    virtual Error setClockSource(std::int32_t index) = 0;
    virtual Error getSamplePosition(Counter64* position, Counter64* stamp) = 0;
    virtual Error getChannelInfo(ChannelInfo* info) = 0;
    virtual Error createBuffers(BufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                                Callbacks* callbacks) = 0;
    virtual Error disposeBuffers() = 0;
    virtual Error controlPanel() = 0;
    virtual Error future(std::int32_t selector, void* option) = 0;
    virtual Error outputReady() = 0;

protected:
    // Objects are destroyed by their last Release, never through this interface.
    ~DriverInterface() = default;
};

}  // namespace asio_abi
}  // namespace sim
