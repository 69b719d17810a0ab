// An emulated Linux machine for the hidraw backend (umockdev): sysfs with a keyboard and the
// Trevalon-200's control interface as hidraw nodes, their USB and HID parents and uevent
// properties, and the simulated Trevalon-200 answering on the device side of its node, as the
// kernel would pass its reports on. Runs only under umockdev-wrapper.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/trevalon_device.h"

namespace testsupport {

// Carries reports between the device side of a hidraw node and a simulated device: every output
// report the program writes to the node goes to the device's Write, and the device's next input
// report comes back as the kernel delivers a report without id (without the leading 0 byte).
class HidrawBridge {
public:
    HidrawBridge(int deviceFd, std::shared_ptr<sim::TrevalonDevice> device);
    ~HidrawBridge();

private:
    void Run();
    bool Answer();

    const int fd_;
    std::shared_ptr<sim::TrevalonDevice> device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class HidrawTestbed {
public:
    HidrawTestbed();
    ~HidrawTestbed();

    // The keyboard at hidraw0 (vendor 046D), there from the start.
    static constexpr const char* kKeyboardNode = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/"
                                                 "1-1:1.0/0003:046D:C31C.0001/hidraw/hidraw0";
    static constexpr const char* kTrevalonUsbDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The Trevalon-200's interface path: the USB interface 1-2:1.3 names it, whatever its node.
    static const char16_t kTrevalonPath[];
    // The serial number of the Trevalon-200's USB device in sysfs (UTF-8, beyond ASCII), unless it
    // is plugged in with another.
    static constexpr const char* kTrevalonSerial = "TRV200-\xC3\x85" "0417";

    // Plugs the Trevalon-200's USB device in with its control interface as /dev/hidraw<node>,
    // and starts its bridge to device. The USB device's "serial" attribute holds serial and a line
    // end, as the kernel writes it; an empty serial: the device has no such attribute.
    void PlugTrevalon(int node, std::shared_ptr<sim::TrevalonDevice> device,
                      const std::string& serial = kTrevalonSerial);
    // Pulls it out: the sysfs entries and the node go, and handles open on the node hang up.
    void UnplugTrevalon();
    // Stops the simulated device answering while the node stays (a stalled interface).
    void SilenceTrevalon();

    // Adds devices given as a umockdev record ("P: /devices/...", "E: KEY=value", ...).
    void Add(const std::string& record);

    std::string TrevalonNodePath() const;  // the node's sysfs path
    UMockdevTestbed* testbed() { return testbed_; }

private:
    UMockdevTestbed* testbed_;
    int node_ = -1;
    int deviceFd_ = -1;
    std::unique_ptr<HidrawBridge> bridge_;
};

}  // namespace testsupport
