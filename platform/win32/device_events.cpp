// Windows announces arrivals and removals to the program's windows as WM_DEVICECHANGE: there is
// nothing to listen to here.
#include "platform/device_events.h"

namespace platform {

std::unique_ptr<HidDeviceWatch> HidDeviceWatch::Start(std::uint16_t, Callback, Dword* error) {
    if (error != nullptr) *error = kErrorNotSupported;
    return nullptr;
}

}  // namespace platform
