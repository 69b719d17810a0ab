// Arrival and removal of a vendor's HID interfaces, as the system announces them, so that a
// program learns of a device that comes or goes without polling. The callback runs on the
// watch's own thread; a program with a window hands it on as WM_DEVICECHANGE.
//
// Linux: a netlink socket on the kernel's uevent group, taking hidraw nodes whose parent HID
// device has the vendor id; messages that do not come from the kernel are ignored.
// Windows: the system sends WM_DEVICECHANGE to the program's windows itself; Start gives null
// with ERROR_NOT_SUPPORTED.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace platform {

struct HidDeviceChange {
    bool arrived = false;  // false: removed
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::u16string path;  // the interface path, as the device sets list it
    std::string node;     // the system's name for it ("hidraw3")
};

class HidDeviceWatch {
public:
    using Callback = std::function<void(const HidDeviceChange&)>;

    // Starts watching for interfaces of vendorId. Null with *error when the system refuses.
    static std::unique_ptr<HidDeviceWatch> Start(std::uint16_t vendorId, Callback callback,
                                                 Dword* error);
    // Stops the watch; the callback is not called after this returns.
    virtual ~HidDeviceWatch() = default;
};

}  // namespace platform
