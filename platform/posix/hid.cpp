// HID access on POSIX systems: the virtual bus only, for now. A system source (hidraw) joins here:
// OpenHidFile tries it after the bus, and the device sets list its interfaces before the bus's.
#include "platform/hid.h"

#include <vector>

#include "platform/hid_bus.h"

namespace platform {
namespace {

// Devices of the bus as they were when the set was built, as SetupDiGetClassDevs takes a snapshot.
class BusDeviceSet : public DeviceInfoSet {
public:
    explicit BusDeviceSet(std::vector<std::shared_ptr<VirtualHidDevice>> devices)
        : devices_(std::move(devices)) {}

    InterfaceLookup EnumInterface(std::uint32_t member, const Guid& interfaceClass) override {
        // Each virtual device has one interface, of the HID class.
        if (interfaceClass != HidInterfaceClass() || member >= devices_.size())
            return {kErrorNoMoreItems, false, {}};
        return {kErrorSuccess, true, devices_[member]->InterfacePath()};
    }

    Dword EnumDevice(std::uint32_t index, Guid* setupClass) override {
        if (index >= devices_.size()) return kErrorNoMoreItems;
        *setupClass = HidInterfaceClass();
        return kErrorSuccess;
    }

    InterfaceLookup EnumDeviceInterface(std::uint32_t device, std::uint32_t member,
                                        const Guid& interfaceClass) override {
        if (device >= devices_.size() || member != 0 || interfaceClass != HidInterfaceClass())
            return {kErrorNoMoreItems, false, {}};
        return {kErrorSuccess, true, devices_[device]->InterfacePath()};
    }

private:
    std::vector<std::shared_ptr<VirtualHidDevice>> devices_;
};

}  // namespace

std::unique_ptr<HidFile> OpenHidFile(std::u16string_view path, Dword* error) {
    Dword busError = kErrorSuccess;
    if (auto file = hid_bus::Open(path, &busError)) {
        if (error != nullptr) *error = kErrorSuccess;
        return file;
    }
    if (error != nullptr) *error = busError;
    return nullptr;
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::PresentInterfaces(const Guid& interfaceClass,
                                                                Dword* error) {
    if (error != nullptr) *error = kErrorSuccess;
    std::vector<std::shared_ptr<VirtualHidDevice>> devices;
    if (interfaceClass == HidInterfaceClass()) devices = hid_bus::Devices();
    return std::make_unique<BusDeviceSet>(std::move(devices));
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::AllPresentDevices(Dword* error) {
    if (error != nullptr) *error = kErrorSuccess;
    return std::make_unique<BusDeviceSet>(hid_bus::Devices());
}

}  // namespace platform
