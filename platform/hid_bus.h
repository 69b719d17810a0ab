// The in-process bus of virtual HID devices. It is empty unless something in the process plugs a
// device into it (the simulated Trevalon-200 in tests and demos). Its interfaces are enumerated
// and opened through platform/hid.h like the system's own, on every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/hid.h"

namespace platform {

// What a virtual device implements. All calls may come from any thread.
class VirtualHidDevice {
public:
    virtual ~VirtualHidDevice() = default;
    // A Windows-style device interface path, e.g.
    // \\?\hid#vid_20b1&pid_2027&mi_03#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}
    virtual std::u16string InterfacePath() const = 0;
    virtual ReportLengths Lengths() const = 0;
    // Exclusive: a second open fails with kErrorSharingViolation until Close.
    virtual Dword Open() = 0;
    virtual void Close() = 0;
    virtual Dword Write(const std::uint8_t* report, std::size_t length) = 0;
    // Waits up to timeoutMs platform milliseconds for the next input report; kErrorTimeout with
    // *got = 0 when none came.
    virtual Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
                       std::uint32_t timeoutMs) = 0;
    // Ends a Read that waits on another thread, or else the next one, at once with kErrorTimeout
    // and nothing read: the bus wakes its reader through it. A device without it is woken at the
    // end of the bus's next wait slice.
    virtual void InterruptRead() {}
    // The device interface class it presents; the simulated HID interfaces keep the default. A
    // device of another class (a composite device's COM port, say) is listed only for that class.
    virtual Guid InterfaceClass() const { return HidInterfaceClass(); }
    // The serial number of the USB device it stands for (its string descriptor); empty: it has
    // none.
    virtual std::u16string SerialNumber() const { return {}; }
    // The USB port it stands on (InterfaceIdentity); empty: none.
    virtual std::u16string UsbPort() const { return {}; }
    // A plugged device may be away for a while (a reboot re-enumerates it): it is then neither
    // listed nor opened, and handles on it fail as after an unplug. Called with the bus's lock
    // held, so it must not call into the bus.
    virtual bool Present() const { return true; }
};

namespace hid_bus {

// Plugs a device in; it is listed from now on. Plugging the same device twice does nothing.
void Plug(std::shared_ptr<VirtualHidDevice> device);
// Unplugs it: it is no longer listed or opened, and handles still open on it fail every read and
// write with kErrorInvalidHandle, as a handle to a removed device does.
void Unplug(const VirtualHidDevice* device);
// The plugged devices that are present, in plugging order.
std::vector<std::shared_ptr<VirtualHidDevice>> Devices();
// The present devices that offer interfaces of interfaceClass.
std::vector<std::shared_ptr<VirtualHidDevice>> DevicesOfClass(const Guid& interfaceClass);
// Plugged and present.
bool IsPlugged(const VirtualHidDevice* device);

// The identity of the present device at path, without opening it; false when none has that path.
bool Describe(std::u16string_view path, InterfaceIdentity* identity);

// Opens a plugged device by path (compared without regard to case); null and *error when none
// matches (kErrorFileNotFound) or the device refuses.
std::unique_ptr<HidFile> Open(std::u16string_view path, Dword* error);

// A device offered by code linked into this module (the simulated Trevalon-200 the library
// carries), plugged only when a program asks for it. Whoever offers it makes the offer once, while
// the module is being initialised, and owns what plugging it means; whoever switches it on calls
// PlugOffered without knowing what it is.
using DeviceOffer = void (*)();
void Offer(DeviceOffer plug);
// Runs the offered plug: false when nothing is offered.
bool PlugOffered();

}  // namespace hid_bus
}  // namespace platform
