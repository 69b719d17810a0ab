/*
 * Turns one raw uevent message into the arrival or removal of a hidraw node. HidrawChange checks
 * the sender first, has Parse cut the bytes into a Message, and filters that by subsystem and
 * action. It then takes the vendor, product and USB interface from the device path alone and
 * builds the interface path from them. Nothing is kept between calls.
 */
#include "platform/posix/uevent.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/posix/hidraw.h"

namespace platform {
namespace uevent {
namespace {

// The udev daemon's relay header: its prefix text, then 32-bit words (magic in network order,
// the rest in the host's).
constexpr char kUdevPrefix[] = "libudev";
// Comparing the terminator too means that a longer word starting with the same letters does not
// match.
constexpr std::size_t kUdevPrefixSize = sizeof kUdevPrefix;  // with its terminator
constexpr std::size_t kUdevMagicOffset = 8;
constexpr std::size_t kUdevPropertiesOffset = 16;
constexpr std::size_t kUdevPropertiesLength = 20;
constexpr std::size_t kUdevHeaderMin = 24;
constexpr std::uint32_t kUdevMagic = 0xFEEDCAFE;

constexpr char kSubsystemHidraw[] = "hidraw";
constexpr char kActionAdd[] = "add";
constexpr char kActionRemove[] = "remove";

// Copied bytewise because a word inside the message need not be aligned for a direct read.
std::uint32_t HostWord(const std::uint8_t* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// "KEY=value\0KEY=value\0..." into the fields the message keeps.
void TakeProperties(const char* text, std::size_t length, Message* message) {
    const std::string_view all(text, length);
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\0', at);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view property = all.substr(at, end - at);
        // Split at the first '=', so a value may hold more of them. Text without one is skipped,
        // and when a key comes twice the last value stays.
        const std::size_t equals = property.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = property.substr(0, equals);
            const std::string value(property.substr(equals + 1));
            if (key == "ACTION") message->action = value;
            else if (key == "DEVPATH") message->devpath = value;
            else if (key == "SUBSYSTEM") message->subsystem = value;
            else if (key == "DEVNAME") message->devname = value;
        }
        at = end + 1;
    }
}

// Empty components are dropped, so the leading slash adds none. The views point into the path's
// text, which must outlive them.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

bool Parse(const std::uint8_t* data, std::size_t length, Message* message) {
    if (data == nullptr || length == 0) return false;
    *message = Message{};
    const char* text = reinterpret_cast<const char*>(data);
    if (length >= kUdevHeaderMin && std::memcmp(text, kUdevPrefix, kUdevPrefixSize) == 0) {
        if (ReadBe32(data + kUdevMagicOffset) != kUdevMagic) return false;
        const std::uint32_t offset = HostWord(data + kUdevPropertiesOffset);
        const std::uint32_t size = HostWord(data + kUdevPropertiesLength);
        // The order matters: once offset is known to be within length, length - offset cannot
        // wrap, whereas offset + size could. With length 100 and offset 40, a size up to 60
        // passes.
        if (offset < kUdevHeaderMin || offset > length || size > length - offset) return false;
        TakeProperties(text + offset, size, message);
        // The other fields may be missing, but a message without an action is refused.
        return !message->action.empty();
    }
    // The kernel's form: "action@devpath", its terminator, then the properties.
    const std::size_t headerEnd = std::string_view(text, length).find('\0');
    if (headerEnd == std::string_view::npos ||
        std::string_view(text, headerEnd).find('@') == std::string_view::npos)
        return false;
    TakeProperties(text + headerEnd + 1, length - headerEnd - 1, message);
    return !message->action.empty();
}

// The change is written only once every check has passed, so on false the caller's object is
// untouched.
bool HidrawChange(std::uint32_t senderPort, const std::uint8_t* data, std::size_t length,
                  std::uint16_t vendorId, HidDeviceChange* change) {
    // Any process may send to our port; only the kernel speaks for the devices.
    if (senderPort != kKernelPort) return false;
    Message message;
    if (!Parse(data, length, &message) || message.subsystem != kSubsystemHidraw) return false;
    const bool arrived = message.action == kActionAdd;
    if (!arrived && message.action != kActionRemove) return false;
    // The path names everything needed, also after removal when sysfs has nothing more to say:
    // .../<usb interface>/<hid device>/hidraw/<node>
    const std::vector<std::string_view> parts = Components(message.devpath);
    if (parts.size() < 2) return false;
    std::uint16_t bus = 0, vendor = 0, product = 0;
    // Searches from the right, leaving out the node itself. For
    // "/devices/1-2.4:1.3/0003:20B1:2027.0001/hidraw/hidraw0" hid starts at 4 and tests "hidraw",
    // then at 3 finds the HID device in parts[2], which leaves parts[1] as the interface. Reaching
    // 0 means that no component parsed.
    std::size_t hid = parts.size() - 1;
    while (hid > 0 && !hidraw::ParseHidDeviceName(parts[hid - 1], &bus, &vendor, &product)) --hid;
    if (hid == 0 || vendor != vendorId) return false;
    const std::string node(parts.back());
    // hid - 1 is the HID device; the USB interface, when there is one, is its parent.
    const std::string_view usbInterface = hid >= 2 ? parts[hid - 2] : std::string_view();
    std::uint8_t interfaceNumber = 0;
    // On another bus the parent's name does not parse as a USB interface, and the node's name
    // becomes the instance part instead.
    const bool hasInterface = hidraw::ParseUsbInterfaceName(usbInterface, &interfaceNumber);
    change->arrived = arrived;
    change->vendorId = vendor;
    change->productId = product;
    change->node = node;
    change->path = hidraw::InterfacePath(vendor, product, hasInterface, interfaceNumber,
                                         hasInterface ? usbInterface : std::string_view(node));
    return true;
}

}  // namespace uevent
}  // namespace platform
