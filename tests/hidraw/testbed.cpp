#include "tests/hidraw/testbed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "sim/hid_descriptor.h"

namespace testsupport {
namespace {

// How long the bridge waits for the node or the device before looking at its stop flag.
constexpr int kBridgeSliceMs = 5;
constexpr std::uint32_t kDeviceReadMs = 50;

// The boot keyboard's report descriptor (8 bytes in, 1 out).
constexpr char kKeyboardDescriptor[] =
    "05010906A101050719E029E71500250175019508810295017508810195057501050819012905910295017503"
    "910195067508150025650507190029658100C0";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

std::string KeyboardRecord() {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
    const std::string hid = usb + "/1-1:1.0/0003:046D:C31C.0001";
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=046d\n"
           "A: idProduct=c31c\n\n"
           "P: " + usb + "/1-1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
           "A: bInterfaceNumber=00\n\n"
           "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000046D:0000C31C\n"
           "H: report_descriptor=" + std::string(kKeyboardDescriptor) + "\n\n"
           "P: " + hid + "/hidraw/hidraw0\nN: hidraw0\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw0\n\n";
}

std::string TrevalonRecord(int node, const std::vector<std::uint8_t>& descriptor) {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // The HID device's number counts up with every plug, as the kernel's does.
    const std::string hid = usb + "/1-2:1.3/0003:20B1:2027.000" + std::to_string(node + 1);
    const std::string name = "hidraw" + std::to_string(node);
    return "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=20b1\n"
           "A: idProduct=2027\n\n"
           "P: " + usb + "/1-2:1.3\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
           "A: bInterfaceNumber=03\n\n"
           "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:000020B1:00002027\n"
           "H: report_descriptor=" + Hex(descriptor) + "\n\n"
           "P: " + hid + "/hidraw/" + name + "\nN: " + name + "\nE: SUBSYSTEM=hidraw\n"
           "E: DEVNAME=/dev/" + name + "\n\n";
}

void AddRecord(UMockdevTestbed* testbed, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("umockdev refused the device: " + message);
    }
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t written = ::write(fd, data + sent, length - sent);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, kBridgeSliceMs);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

const char16_t HidrawTestbed::kTrevalonPath[] =
    u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#1-2:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}";

HidrawBridge::HidrawBridge(int deviceFd, std::shared_ptr<sim::TrevalonDevice> device)
    : fd_(deviceFd), device_(std::move(device)) {
    device_->Open();
    thread_ = std::thread([this] { Run(); });
}

HidrawBridge::~HidrawBridge() {
    stop_.store(true);
    thread_.join();
    device_->Close();
}

void HidrawBridge::Run() {
    const std::size_t outputLength = device_->options().outputLength;
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[4096];
    while (!stop_.load()) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, kBridgeSliceMs) <= 0 || (ready.revents & POLLIN) == 0) continue;
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got <= 0) continue;
        // The node is a stream here; the kernel hands the device one whole report per write.
        pending.insert(pending.end(), chunk, chunk + got);
        while (pending.size() >= outputLength && !stop_.load()) {
            device_->Write(pending.data(), outputLength);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(outputLength));
            if (!Answer()) return;
        }
    }
}

// One input report for each output report, so that the node never holds more than one.
bool HidrawBridge::Answer() {
    std::vector<std::uint8_t> report(device_->options().inputLength);
    std::size_t got = 0;
    while (!stop_.load()) {
        if (device_->Read(report.data(), report.size(), &got, kDeviceReadMs) != platform::kErrorSuccess)
            continue;
        // Without report ids the kernel delivers the report without Windows's leading 0 byte.
        return got > 1 ? WriteAll(fd_, report.data() + 1, got - 1) : true;
    }
    return false;
}

HidrawTestbed::HidrawTestbed() : testbed_(umockdev_testbed_new()) {
    AddRecord(testbed_, KeyboardRecord());
}

HidrawTestbed::~HidrawTestbed() {
    if (node_ >= 0) UnplugTrevalon();
    g_object_unref(testbed_);
}

void HidrawTestbed::PlugTrevalon(int node, std::shared_ptr<sim::TrevalonDevice> device,
                                 const std::string& serial) {
    AddRecord(testbed_, TrevalonRecord(node, sim::ControlReportDescriptor(device->options())));
    if (!serial.empty())
        umockdev_testbed_set_attribute(testbed_, kTrevalonUsbDevice, "serial", (serial + "\n").c_str());
    node_ = node;
    const std::string devNode = "/dev/hidraw" + std::to_string(node);
    deviceFd_ = umockdev_testbed_get_dev_fd(testbed_, devNode.c_str());
    if (deviceFd_ < 0) throw std::runtime_error("umockdev gave no device side for " + devNode);
    bridge_ = std::make_unique<HidrawBridge>(deviceFd_, std::move(device));
}

void HidrawTestbed::SilenceTrevalon() { bridge_.reset(); }

void HidrawTestbed::Add(const std::string& record) { AddRecord(testbed_, record); }

void HidrawTestbed::UnplugTrevalon() {
    bridge_.reset();
    const std::string devNode = "/dev/hidraw" + std::to_string(node_);
    umockdev_testbed_remove_device(testbed_, kTrevalonUsbDevice);
    // umockdev leaves the bus links of removed devices behind; the kernel takes them away, and
    // the device cannot come back on the same port while they are there.
    gchar* sysDir = umockdev_testbed_get_sys_dir(testbed_);
    for (const char* link : {"/bus/usb/devices/1-2", "/bus/usb/devices/1-2:1.3"})
        ::unlink((std::string(sysDir) + link).c_str());
    g_free(sysDir);
    // umockdev keeps the device side of a removed node open. Putting /dev/null in its place
    // lets go of the terminal's master side, so the node hangs up for whoever still has it open,
    // as the kernel does with the nodes of a removed device; the number stays umockdev's.
    const int placeholder = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (placeholder >= 0) {
        ::dup3(placeholder, deviceFd_, O_CLOEXEC);
        ::close(placeholder);
    }
    deviceFd_ = -1;
    node_ = -1;
}

std::string HidrawTestbed::TrevalonNodePath() const {
    return std::string(kTrevalonUsbDevice) + "/1-2:1.3/0003:20B1:2027.000" +
           std::to_string(node_ + 1) + "/hidraw/hidraw" + std::to_string(node_);
}

}  // namespace testsupport
