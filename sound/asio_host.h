// The host side of the ASIO interface: the list of registered drivers, loading one of them (one
// driver at a time, process-wide) and the calls forwarded to it. Every call returns an ASIO error
// code; with no driver loaded each answers ASE_NotPresent.
#pragma once

#include <string>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com.h"
#include "sound/asio_types.h"
#include "sound/driver/registry.h"

// The registered drivers as they were when the list was made. While it lives, the calling thread
// is in a COM apartment.
class AsioDrivers {
public:
    AsioDrivers();
    ~AsioDrivers();
    AsioDrivers(const AsioDrivers&) = delete;
    AsioDrivers& operator=(const AsioDrivers&) = delete;

    // 0 and the name (truncated to maxLength - 1 characters and terminated) while the index
    // exists; non-zero after the last driver.
    std::int32_t asioGetDriverName(int index, char* name, int maxLength) const;
    int Count() const { return static_cast<int>(entries_.size()); }
    // The entry at index; null past the end.
    const sound::driver::DriverEntry* entry(int index) const;

private:
    platform::ComApartment apartment_;
    std::vector<sound::driver::DriverEntry> entries_;
};

// Loads the driver registered under name and makes it the current one; the driver loaded before
// is unloaded first, whatever the outcome. false when no such driver exists or it cannot be made.
bool loadAsioDriver(const char* name);
// The same for a driver of a list already made: nothing is listed again.
bool loadAsioDriver(const sound::driver::DriverEntry& entry);
// Whether a driver is loaded (for diagnostics and tests).
bool asioDriverLoaded();

// The loaded driver's own text of what it refused last (empty without a driver or a text).
std::string ASIODriverErrorMessage();

ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOExit();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(std::int32_t* inputs, std::int32_t* outputs);
ASIOError ASIOGetLatencies(std::int32_t* input, std::int32_t* output);
ASIOError ASIOGetBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                            std::int32_t* preferredSize, std::int32_t* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* rate);
ASIOError ASIOSetSampleRate(ASIOSampleRate rate);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, std::int32_t channelCount,
                            std::int32_t bufferSize, ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
// May be called on the driver's thread, from a buffer switch.
ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp);
