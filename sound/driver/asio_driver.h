// A loaded ASIO driver as the host calls it, and what host and driver promise each other.
//
// The object: its first word points to its table of methods, the three of IUnknown followed by the
// driver's own in their published order. The host calls through this table rather than through a
// C++ class of its own, so the calling convention of every slot is spelled out (see
// platform/com_call.h) and no compiler's class layout is assumed. Drivers come from the registry
// (sound/driver/registry.h): COM servers registered with the system (com/), ALSA's capture
// devices on Linux (alsa/), and drivers registered in this process (in_process/).
//
// What the host guarantees a driver (sound/asio_host.cpp, sound/asio_sound_port.cpp):
// - One driver is loaded at a time, process-wide. It is created with one reference, inside a COM
//   apartment on the creating thread, and released exactly once when it is unloaded (by the next
//   load or by ASIOExit); no call follows that release.
// - Every call but getSamplePosition comes from the thread that loaded the driver, one at a time.
//   getSamplePosition may also come from the driver's own thread, inside a buffer switch.
// - init comes first, with a null system handle; when it fails the host reads getErrorMessage and
//   calls nothing else but release. Text buffers are 32 bytes (getDriverName, the names of
//   channels and clocks) and 124 bytes (getErrorMessage); the host terminates them itself.
// - Listing a driver loads it, asks init, getChannels, getBufferSize, canSampleRate for each of
//   the standard rates, getChannelInfo for every input and then every output channel, and
//   unloads it. Channel counts that are negative, both zero or above 1024 make the driver unusable,
//   as does a first channel whose sample type the host does not convert (it converts
//   ASIOSTInt16LSB, ASIOSTInt24LSB and ASIOSTInt32LSB).
// - A capture loads and initialises the driver, calls setSampleRate and stop (stop before any
//   start), loads it afresh (init, getBufferSize), calls createBuffers for input channels only
//   (those of the capture, within the counts given) with the preferred buffer size, then start; it
//   ends with stop, disposeBuffers and the release. The callbacks record lives as long as the
//   process.
// - The host's callbacks neither block nor allocate. They read a half only while its buffer switch
//   runs, and they may be called from the moment start is called (before it returns). A callback
//   that comes late, after stop or after the port has gone, does nothing. Before stop the host
//   waits (bounded) until no callback of its own is inside.
// - The host answers asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo) and
//   asioMessage(kAsioSupportsTimeInfo) with 1: a driver may deliver with bufferSwitchTimeInfo.
//
// What every driver checks for itself (the host keeps to the above, but a driver is a COM server
// any program may load):
// - Null pointers: ASE_InvalidParameter. Calls that need an initialised device before init (or
//   after a failed one): ASE_NotPresent.
// - Its state: createBuffers while buffers exist, or start without them: ASE_InvalidMode; stop
//   while not started is no error.
// - Ranges: channel numbers and directions against its own counts, the buffer size against the
//   sizes it gave, rates it cannot run exactly (ASE_NoClock); writes into the host's text buffers
//   within their sizes, terminated.
// - Its thread: deliveries alternate the halves 0, 1, 0, ... and each half stays valid until
//   disposeBuffers. stop ends the deliveries before it returns; a driver that bounds its wait for
//   the thread (the ALSA driver) and gives up leaves the thread everything it touches, and the
//   late callback does nothing. The driver holds no lock across a callback that
//   getSamplePosition would take.
// - Its references: release frees the object when the count reaches zero, once its thread has
//   ended or been left to itself as for stop.
#pragma once

#include <cstdint>

#include "platform/com_call.h"
#include "sound/asio_types.h"

namespace sound::driver {

struct AsioDriverObject;

// A COM interface id, laid out as Windows' GUID.
struct AsioInterfaceId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

struct AsioDriverMethods {
    // IUnknown
    std::int32_t(PLATFORM_COM_CALL* queryInterface)(AsioDriverObject* self,
                                                    const AsioInterfaceId* iid, void** object);
    std::uint32_t(PLATFORM_COM_CALL* addRef)(AsioDriverObject* self);
    std::uint32_t(PLATFORM_COM_CALL* release)(AsioDriverObject* self);
    // The driver interface
    ASIOBool(PLATFORM_MEMBER_CALL* init)(AsioDriverObject* self, void* sysHandle);
    void(PLATFORM_MEMBER_CALL* getDriverName)(AsioDriverObject* self, char* name);  // 32 bytes
    std::int32_t(PLATFORM_MEMBER_CALL* getDriverVersion)(AsioDriverObject* self);
    void(PLATFORM_MEMBER_CALL* getErrorMessage)(AsioDriverObject* self, char* text);  // 124 bytes
    ASIOError(PLATFORM_MEMBER_CALL* start)(AsioDriverObject* self);
    ASIOError(PLATFORM_MEMBER_CALL* stop)(AsioDriverObject* self);
    ASIOError(PLATFORM_MEMBER_CALL* getChannels)(AsioDriverObject* self, std::int32_t* inputs,
                                                 std::int32_t* outputs);
    ASIOError(PLATFORM_MEMBER_CALL* getLatencies)(AsioDriverObject* self, std::int32_t* input,
                                                  std::int32_t* output);
    ASIOError(PLATFORM_MEMBER_CALL* getBufferSize)(AsioDriverObject* self, std::int32_t* minSize,
                                                   std::int32_t* maxSize,
                                                   std::int32_t* preferredSize,
                                                   std::int32_t* granularity);
    ASIOError(PLATFORM_MEMBER_CALL* canSampleRate)(AsioDriverObject* self, ASIOSampleRate rate);
    ASIOError(PLATFORM_MEMBER_CALL* getSampleRate)(AsioDriverObject* self, ASIOSampleRate* rate);
    ASIOError(PLATFORM_MEMBER_CALL* setSampleRate)(AsioDriverObject* self, ASIOSampleRate rate);
    ASIOError(PLATFORM_MEMBER_CALL* getClockSources)(AsioDriverObject* self,
                                                     ASIOClockSource* clocks,
                                                     std::int32_t* count);
    ASIOError(PLATFORM_MEMBER_CALL* setClockSource)(AsioDriverObject* self, std::int32_t index);
    ASIOError(PLATFORM_MEMBER_CALL* getSamplePosition)(AsioDriverObject* self,
                                                       ASIOSamples* position,
                                                       ASIOTimeStamp* stamp);
    ASIOError(PLATFORM_MEMBER_CALL* getChannelInfo)(AsioDriverObject* self, ASIOChannelInfo* info);
    ASIOError(PLATFORM_MEMBER_CALL* createBuffers)(AsioDriverObject* self,
                                                   ASIOBufferInfo* bufferInfos,
                                                   std::int32_t channelCount,
                                                   std::int32_t bufferSize,
                                                   ASIOCallbacks* callbacks);
    ASIOError(PLATFORM_MEMBER_CALL* disposeBuffers)(AsioDriverObject* self);
    ASIOError(PLATFORM_MEMBER_CALL* controlPanel)(AsioDriverObject* self);
    ASIOError(PLATFORM_MEMBER_CALL* future)(AsioDriverObject* self, std::int32_t selector,
                                            void* option);
    ASIOError(PLATFORM_MEMBER_CALL* outputReady)(AsioDriverObject* self);
};

struct AsioDriverObject {
    const AsioDriverMethods* methods;
};

}  // namespace sound::driver
