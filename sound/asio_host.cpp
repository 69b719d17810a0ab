/*
 * Keeps one loaded driver for the whole process and forwards the ASIO calls to it through its
 * method table. loadAsioDriver enters a COM apartment, creates the driver there and publishes its
 * pointer; ASIOInit then initialises it before the other calls are of use. The forwarding
 * functions fetch the pointer once and hand back the driver's own result. ASIOExit and each new
 * load drop the driver and its apartment together.
 */
#include "sound/asio_host.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/utf16.h"
#include "sound/driver/asio_driver.h"

namespace {

using sound::driver::AsioDriverObject;

// The one loaded driver. The buffer switch asks it for the sample position on the driver's
// thread, so the pointer is read atomically; the port keeps the driver loaded while callbacks run.
std::atomic<AsioDriverObject*> currentDriver{nullptr};
// The apartment the current driver was created in; it lives until the driver is unloaded.
std::unique_ptr<platform::ComApartment> driverApartment;

// The driver is told no length when it writes its name or error text, so these sizes are a
// contract; ASIOInit asserts that the ASIODriverInfo fields match them.
constexpr std::size_t kDriverNameBytes = 32;
constexpr std::size_t kErrorMessageBytes = 124;

// Pairs with the release store in loadAsioDriver, so a thread that sees the pointer also sees the
// finished driver. No reference is taken: the pointer holds only while the driver stays loaded.
AsioDriverObject* Driver() { return currentDriver.load(std::memory_order_acquire); }

void UnloadCurrentDriver() {
    // The pointer is cleared first, so that later calls find no driver, and the apartment goes
    // last because the driver must be released while it still exists. With nothing loaded this
    // does nothing.
    AsioDriverObject* driver = currentDriver.exchange(nullptr, std::memory_order_acq_rel);
    if (driver != nullptr) driver->methods->release(driver);
    driverApartment.reset();
}

}  // namespace

// apartment_ is declared before entries_, so COM is entered before the drivers are listed and left
// after the entries are destroyed.
AsioDrivers::AsioDrivers() : entries_(sound::driver::ListDrivers()) {}

AsioDrivers::~AsioDrivers() = default;

std::int32_t AsioDrivers::asioGetDriverName(int index, char* name, int maxLength) const {
    if (index < 0 || index >= Count() || name == nullptr || maxLength <= 0) return -1;
    platform::CopyTruncated(name, static_cast<std::size_t>(maxLength),
                            entries_[static_cast<std::size_t>(index)].name);
    return 0;
}

// The pointer leads into this list and dies with it; the port copies the entry to keep it.
const sound::driver::DriverEntry* AsioDrivers::entry(int index) const {
    return index >= 0 && index < Count() ? &entries_[static_cast<std::size_t>(index)] : nullptr;
}

bool loadAsioDriver(const sound::driver::DriverEntry& entry) {
    UnloadCurrentDriver();
    // Held locally until the driver exists, so a failed creation leaves the apartment on return.
    auto apartment = std::make_unique<platform::ComApartment>();
    AsioDriverObject* driver = sound::driver::CreateDriver(entry);
    if (driver == nullptr) return false;
    driverApartment = std::move(apartment);
    currentDriver.store(driver, std::memory_order_release);
    return true;
}

// Unloads even for a null or unknown name. The match is exact, including case, and the first one
// decides the result.
bool loadAsioDriver(const char* name) {
    UnloadCurrentDriver();
    if (name == nullptr) return false;
    for (const sound::driver::DriverEntry& entry : sound::driver::ListDrivers())
        if (entry.name == name) return loadAsioDriver(entry);
    return false;
}

bool asioDriverLoaded() { return Driver() != nullptr; }

std::string ASIODriverErrorMessage() {
    AsioDriverObject* driver = Driver();
    if (driver == nullptr) return {};
    // Zeroed, so a driver that writes nothing yields an empty string; the forced last byte ends a
    // text that fills the buffer.
    char text[kErrorMessageBytes] = {};
    driver->methods->getErrorMessage(driver, text);
    text[kErrorMessageBytes - 1] = '\0';
    return text;
}

// Clears the output fields but leaves sysRef as the caller's input. After a failed init the driver
// stays loaded until ASIOExit or the next load.
ASIOError ASIOInit(ASIODriverInfo* info) {
    AsioDriverObject* driver = Driver();
    if (driver == nullptr || info == nullptr) return ASE_NotPresent;
    info->driverVersion = 0;
    std::memset(info->name, 0, sizeof info->name);
    std::memset(info->errorMessage, 0, sizeof info->errorMessage);
    static_assert(sizeof info->name == kDriverNameBytes, "driver name buffer");
    static_assert(sizeof info->errorMessage == kErrorMessageBytes, "error message buffer");
    // init answers with an ASIOBool, so success is ASIOTrue and not ASE_OK.
    if (driver->methods->init(driver, info->sysRef) != ASIOTrue) {
        driver->methods->getErrorMessage(driver, info->errorMessage);
        info->errorMessage[kErrorMessageBytes - 1] = '\0';
        return ASE_NotPresent;
    }
    driver->methods->getDriverName(driver, info->name);
    info->name[kDriverNameBytes - 1] = '\0';
    info->driverVersion = driver->methods->getDriverVersion(driver);
    return ASE_OK;
}

// Neither stops the stream nor disposes of buffers; the port does both before calling this.
ASIOError ASIOExit() {
    if (Driver() == nullptr) return ASE_NotPresent;
    UnloadCurrentDriver();
    return ASE_OK;
}

ASIOError ASIOStart() {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->start(d);
}

ASIOError ASIOStop() {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->stop(d);
}

ASIOError ASIOGetChannels(std::int32_t* inputs, std::int32_t* outputs) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->getChannels(d, inputs, outputs);
}

ASIOError ASIOGetLatencies(std::int32_t* input, std::int32_t* output) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->getLatencies(d, input, output);
}

ASIOError ASIOGetBufferSize(std::int32_t* minSize, std::int32_t* maxSize,
                            std::int32_t* preferredSize, std::int32_t* granularity) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent
                        : d->methods->getBufferSize(d, minSize, maxSize, preferredSize, granularity);
}

ASIOError ASIOCanSampleRate(ASIOSampleRate rate) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->canSampleRate(d, rate);
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* rate) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->getSampleRate(d, rate);
}

ASIOError ASIOSetSampleRate(ASIOSampleRate rate) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->setSampleRate(d, rate);
}

// The caller fills in channel and isInput to say which channel is asked about.
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->getChannelInfo(d, info);
}

// The caller sets isInput and channelNum in each record; the driver fills in the two buffer
// pointers, which the port drops along with ASIODisposeBuffers.
ASIOError ASIOCreateBuffers(ASIOBufferInfo* bufferInfos, std::int32_t channelCount,
                            std::int32_t bufferSize, ASIOCallbacks* callbacks) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent
                        : d->methods->createBuffers(d, bufferInfos, channelCount, bufferSize,
                                                    callbacks);
}

ASIOError ASIODisposeBuffers() {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->disposeBuffers(d);
}

ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    AsioDriverObject* d = Driver();
    return d == nullptr ? ASE_NotPresent : d->methods->getSamplePosition(d, position, stamp);
}
