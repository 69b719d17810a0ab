// COM's apartment and CoCreateInstance for in-process servers.
#include "platform/com.h"

#include <objbase.h>

#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

bool ParseGuid(const std::string& text, GUID* id) {
    std::wstring wide = win32::ToWide(Utf8ToUtf16(text));
    return SUCCEEDED(::CLSIDFromString(wide.data(), id));
}

}  // namespace

void* CreateInProcessComObject(const std::string& classId, const std::string& interfaceId) {
    CLSID clsid{};
    IID iid{};
    if (!ParseGuid(classId, &clsid) || !ParseGuid(interfaceId, &iid)) return nullptr;
    void* object = nullptr;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object))) return nullptr;
    return object;
}

// S_OK and S_FALSE (already initialised on this thread) both count and are balanced; a thread
// already in the multithreaded apartment keeps it.
ComApartment::ComApartment() : entered_(SUCCEEDED(::CoInitialize(nullptr))) {}

ComApartment::~ComApartment() {
    if (entered_) ::CoUninitialize();
}

}  // namespace platform
