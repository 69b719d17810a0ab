// Messages of the kernel's uevent netlink socket, and the hidraw arrivals and removals in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device_events.h"

namespace platform {
namespace uevent {

// The netlink port the kernel sends from; every process has a port of its own, never 0.
constexpr std::uint32_t kKernelPort = 0;
// The kernel's multicast group of uevents (the udev daemon relays them on group 2).
constexpr std::uint32_t kKernelGroup = 1;

struct Message {
    std::string action;     // "add", "remove", ...
    std::string devpath;    // "/devices/.../0003:20B1:2027.0001/hidraw/hidraw0"
    std::string subsystem;  // "hidraw"
    std::string devname;    // "hidraw0"
};

// A message in the kernel's form ("add@/devices/...\0ACTION=add\0DEVPATH=...\0...") or in the
// form in which the udev daemon relays the same properties ("libudev\0", a header, then the
// KEY=value list). false when it is neither or runs past its length.
bool Parse(const std::uint8_t* data, std::size_t length, Message* message);

// The change a message from senderPort announces for a hidraw node of vendorId; false for
// messages not sent by the kernel, of other subsystems or vendors, or other actions.
bool HidrawChange(std::uint32_t senderPort, const std::uint8_t* data, std::size_t length,
                  std::uint16_t vendorId, HidDeviceChange* change);

}  // namespace uevent
}  // namespace platform
