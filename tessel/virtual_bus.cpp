// Exports through which a program plugs virtual devices (the simulated Trevalon-200) into the
// library's own in-process HID bus.
#include <memory>

#include "platform/hid_bus.h"
#include "tessel/tessel.h"

extern "C" {

void TESSEL_CALL TesselPlugVirtualDevice(void* device) {
    if (device == nullptr) return;
    // The caller owns the device; the bus only refers to it.
    auto* virtualDevice = static_cast<platform::VirtualHidDevice*>(device);
    platform::hid_bus::Plug(
        std::shared_ptr<platform::VirtualHidDevice>(virtualDevice, [](platform::VirtualHidDevice*) {}));
}

void TESSEL_CALL TesselUnplugVirtualDevice(void* device) {
    if (device != nullptr) platform::hid_bus::Unplug(static_cast<platform::VirtualHidDevice*>(device));
}

}  // extern "C"
