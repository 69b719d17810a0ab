// A loaded ASIO driver as the host calls it: an object whose first word points to its table of
// methods, the three of IUnknown followed by the driver's own in their published order. The host
// calls through this table rather than through a C++ class of its own, so the calling convention
// of every slot is spelled out (see platform/com_call.h) and no compiler's class layout is assumed.
#pragma once

#include <cstdint>

#include "platform/com_call.h"
#include "sound/asio_types.h"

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
