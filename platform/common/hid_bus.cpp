// The in-process bus of virtual HID devices: a registry of plugged devices and the HidFile that
// gives a device the behaviour of an opened system interface (blocking reads, cancellation by
// event, waking a waiting reader, failing handles after removal).
#include "platform/hid_bus.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {
namespace {

// How long one device read waits before the cancel event is looked at again.
constexpr std::uint32_t kReadSliceMs = 10;

struct Bus {
    std::mutex mutex;
    std::vector<std::shared_ptr<VirtualHidDevice>> devices;
};

void RenewInForkedChild();

// Never destroyed: a poll thread may still reopen its device while the process exits.
Bus*& BusSlot() {
    static Bus* bus = [] {
        RunInForkedChildren(&RenewInForkedChild);
        return new Bus;
    }();
    return bus;
}

Bus& TheBus() { return *BusSlot(); }

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool SamePath(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

// The child has one thread: the old bus is read without its lock, which a thread of the parent
// may have held at the fork, and left as it is. The plugged devices stay plugged.
void RenewInForkedChild() {
    Bus* renewed = new Bus;
    renewed->devices = BusSlot()->devices;
    BusSlot() = renewed;
}

class BusHidFile : public HidFile {
public:
    explicit BusHidFile(std::shared_ptr<VirtualHidDevice> device) : device_(std::move(device)) {}
    ~BusHidFile() override { device_->Close(); }

    Dword Write(const std::uint8_t* report, std::size_t length, Event* cancel) override {
        if (!hid_bus::IsPlugged(device_.get())) return kErrorInvalidHandle;
        if (cancel != nullptr && cancel->IsSet()) return kErrorOperationAborted;
        return device_->Write(report, length);
    }

    Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
               Event* cancel) override {
        return SlicedRead(report, length, got, cancel, false);
    }

    Dword ReadUnlessWoken(std::uint8_t* report, std::size_t length, std::size_t* got,
                          Event* cancel) override {
        return SlicedRead(report, length, got, cancel, true);
    }

    // The flag first, then the device: a read that the device ends early finds the flag set.
    void Wake() override {
        woken_.store(true);
        device_->InterruptRead();
    }

    bool GetReportLengths(ReportLengths* lengths) override {
        if (!hid_bus::IsPlugged(device_.get())) return false;
        *lengths = device_->Lengths();
        return true;
    }

    Dword GetSerialNumber(std::u16string* serial) override {
        serial->clear();
        if (!hid_bus::IsPlugged(device_.get())) return kErrorInvalidHandle;
        *serial = device_->SerialNumber();
        return serial->empty() ? kErrorNotFound : kErrorSuccess;
    }

private:
    Dword SlicedRead(std::uint8_t* report, std::size_t length, std::size_t* got, Event* cancel,
                     bool wakeable) {
        std::size_t received = 0;
        Dword result;
        // A system read blocks until a report comes; here it is cut into slices so that the cancel
        // event and a removal are noticed.
        for (;;) {
            if (!hid_bus::IsPlugged(device_.get())) {
                result = kErrorInvalidHandle;
                break;
            }
            if (cancel != nullptr && cancel->IsSet()) {
                result = kErrorOperationAborted;
                break;
            }
            if (wakeable && woken_.exchange(false)) {
                result = kErrorIoPending;
                break;
            }
            received = 0;
            result = device_->Read(report, length, &received, kReadSliceMs);
            if (result != kErrorTimeout) break;
        }
        if (got != nullptr) *got = result == kErrorSuccess ? received : 0;
        return result;
    }

    std::shared_ptr<VirtualHidDevice> device_;
    std::atomic<bool> woken_{false};
};

}  // namespace

namespace hid_bus {

void Plug(std::shared_ptr<VirtualHidDevice> device) {
    if (!device) return;
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    if (std::find(bus.devices.begin(), bus.devices.end(), device) == bus.devices.end())
        bus.devices.push_back(std::move(device));
}

void Unplug(const VirtualHidDevice* device) {
    Bus& bus = TheBus();
    std::shared_ptr<VirtualHidDevice> removed;  // released after the lock, the device may be last
    std::lock_guard<std::mutex> lock(bus.mutex);
    auto it = std::find_if(bus.devices.begin(), bus.devices.end(),
                           [device](const auto& d) { return d.get() == device; });
    if (it == bus.devices.end()) return;
    removed = std::move(*it);
    bus.devices.erase(it);
}

std::vector<std::shared_ptr<VirtualHidDevice>> Devices() {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    std::vector<std::shared_ptr<VirtualHidDevice>> present;
    std::copy_if(bus.devices.begin(), bus.devices.end(), std::back_inserter(present),
                 [](const auto& d) { return d->Present(); });
    return present;
}

std::vector<std::shared_ptr<VirtualHidDevice>> DevicesOfClass(const Guid& interfaceClass) {
    std::vector<std::shared_ptr<VirtualHidDevice>> devices = Devices();
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&](const auto& d) { return d->InterfaceClass() != interfaceClass; }),
                  devices.end());
    return devices;
}

bool IsPlugged(const VirtualHidDevice* device) {
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> lock(bus.mutex);
    return std::any_of(bus.devices.begin(), bus.devices.end(),
                       [device](const auto& d) { return d.get() == device && d->Present(); });
}

bool Describe(std::u16string_view path, InterfaceIdentity* identity) {
    for (auto& device : Devices()) {
        if (!SamePath(device->InterfacePath(), path)) continue;
        identity->serialNumber = device->SerialNumber();
        identity->usbPort = device->UsbPort();
        return true;
    }
    return false;
}

std::unique_ptr<HidFile> Open(std::u16string_view path, Dword* error) {
    Dword ignored;
    if (error == nullptr) error = &ignored;
    // The device is asked for its path and opened without the bus lock held: its code may take
    // locks of its own that are also held around calls into the bus.
    for (auto& device : Devices()) {
        if (!SamePath(device->InterfacePath(), path)) continue;
        const Dword refused = device->Open();
        if (refused != kErrorSuccess) {
            *error = refused;
            return nullptr;
        }
        *error = kErrorSuccess;
        return std::make_unique<BusHidFile>(device);
    }
    *error = kErrorFileNotFound;
    return nullptr;
}

namespace {
// Constant-initialised, so an offer made during another file's initialisation is never lost.
std::atomic<DeviceOffer> offered{nullptr};
}  // namespace

void Offer(DeviceOffer plug) { offered.store(plug); }

bool PlugOffered() {
    const DeviceOffer plug = offered.load();
    if (plug == nullptr) return false;
    plug();
    return true;
}

}  // namespace hid_bus
}  // namespace platform
