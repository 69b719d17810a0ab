// ASIO drivers as in-process COM servers: the registered class id is both the class to create and
// the interface to ask for.
#include <objbase.h>

#include "platform/asio_drivers.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {

// Every Windows driver is registered under SOFTWARE\ASIO.
std::vector<AsioDriverEntry> ListAudioSystemDrivers() { return {}; }

void* CreateSystemAsioDriver(const std::string& classId) {
    CLSID clsid{};
    std::wstring text = win32::ToWide(Utf8ToUtf16(classId));
    if (FAILED(::CLSIDFromString(text.data(), &clsid))) return nullptr;
    void* driver = nullptr;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &driver)))
        return nullptr;
    return driver;
}

// S_OK and S_FALSE (already initialised on this thread) both count and are balanced; a thread
// already in the multithreaded apartment keeps it.
ComApartment::ComApartment() : entered_(SUCCEEDED(::CoInitialize(nullptr))) {}

ComApartment::~ComApartment() {
    if (entered_) ::CoUninitialize();
}

}  // namespace platform
