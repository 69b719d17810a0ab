// Linux hidraw nodes as HID interfaces: the nodes listed under /sys/class/hidraw, what sysfs says
// about each (bus, vendor and product from the parent HID device's HID_ID, the USB interface and
// its bInterfaceNumber, the USB device's serial number), and the Windows-style interface path that
// names a node, e.g.
//   \\?\hid#vid_20b1&pid_2027&mi_03#1-2.4:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}
// The instance part is the USB interface's kernel name (bus, port chain, configuration and
// interface): it stays the same while the device stays on its port, also when it comes back under
// another hidraw number, so the poll thread's reopen finds it again. Devices on other buses have
// no interface and no "mi_" token; their instance part is the node's name.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace hidraw {

struct Node {
    std::string name;       // "hidraw3"
    std::string hidDevice;  // the parent HID device's sysfs directory (report_descriptor lives there)
    std::uint16_t bus = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool hasInterface = false;  // a USB interface
    std::uint8_t interfaceNumber = 0;
    std::string instance;
};

// The present nodes, by node number.
std::vector<Node> PresentNodes();

// The interface path of a node.
std::u16string InterfacePath(const Node& node);
std::u16string InterfacePath(std::uint16_t vendorId, std::uint16_t productId, bool hasInterface,
                             std::uint8_t interfaceNumber, std::string_view instance);

// The present node an interface path names (compared without regard to case).
bool FindNode(std::u16string_view path, Node* node);

// "/dev/hidraw3"
std::string DeviceFile(const Node& node);

// The serial number of the USB device a node belongs to: the "serial" attribute of the USB device
// right above the node's USB interface, without its line end. kErrorSuccess; kErrorNotFound when
// the node is not on a USB interface or its device has no serial; kErrorDeviceNotConnected when
// the device has left sysfs.
Dword UsbSerialNumber(const Node& node, std::u16string* serial);

// The USB port a node's device is plugged into: the kernel name of the USB device right above the
// node's USB interface ("1-2.4"), which the device's other interfaces (its sound card's) sit on
// too. kErrorSuccess; kErrorNotFound when the node is not on a USB interface;
// kErrorDeviceNotConnected when the device has left sysfs.
Dword UsbPort(const Node& node, std::u16string* port);

// The system calls made on an open node. A test puts its own in place to act out what the kernel
// does and an emulated node cannot show: a hang-up, EIO and ENODEV of a removed device, the report
// descriptor ioctl. A node keeps the calls that were in place when it was opened.
struct NodeCalls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* buffer, std::size_t size);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    int (*ioctl)(int fd, unsigned long request, void* argument);
};
// The system's own calls.
const NodeCalls& SystemNodeCalls();
// The calls nodes opened from now on use.
const NodeCalls& CurrentNodeCalls();
// Puts calls in place for nodes opened from now on; null puts the system's back. The table must
// outlive every node opened with it.
void UseNodeCalls(const NodeCalls* calls);

// Reads a HID device's HID_ID ("0003:000020B1:00002027"): bus, vendor, product.
bool ParseHidId(std::string_view text, std::uint16_t* bus, std::uint16_t* vendorId,
                std::uint16_t* productId);
// Reads a HID device's directory name ("0003:20B1:2027.0001"): bus, vendor, product.
bool ParseHidDeviceName(std::string_view name, std::uint16_t* bus, std::uint16_t* vendorId,
                        std::uint16_t* productId);
// A USB interface's kernel name ("1-2.4:1.3": bus 1, ports 2.4, configuration 1, interface 3).
bool ParseUsbInterfaceName(std::string_view name, std::uint8_t* interfaceNumber);

}  // namespace hidraw
}  // namespace platform
