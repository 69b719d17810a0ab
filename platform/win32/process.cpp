#include "platform/process.h"

#include "platform/win32/windows_api.h"

namespace platform {

void RunInForkedChildren(void (*)()) {}

// A pinned module stays mapped after its last FreeLibrary, so its threads never run in freed code.
// Pinning during DllMain's detach instead would mean joining threads under the loader lock, which
// those threads need to end.
void KeepModuleLoaded() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module);
}

}  // namespace platform
