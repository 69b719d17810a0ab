// The hidraw nodes as sysfs shows them. Plain POSIX calls on purpose: they are the ones a test
// environment that stands in for /sys and /dev (umockdev) redirects.
#include "platform/posix/hidraw.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/hid.h"
#include "platform/utf16.h"

namespace platform {
namespace hidraw {
namespace {

constexpr char kClassDir[] = "/sys/class/hidraw";
constexpr char kDevDir[] = "/dev/";
constexpr char kNodePrefix[] = "hidraw";
constexpr char kDevicesDir[] = "/sys/devices";
constexpr char kHidIdKey[] = "HID_ID=";
constexpr char kInterfaceNumberFile[] = "bInterfaceNumber";
constexpr char kVendorIdFile[] = "idVendor";  // every USB device has one
constexpr char kSerialFile[] = "serial";      // only a USB device with a serial string has one
// The HID device sits right above the node (…/0003:20B1:2027.0001/hidraw/hidraw0); a few levels
// more allow for layers in between. A USB HID device's own parent is its USB interface.
constexpr int kMaxParentLevels = 8;
constexpr std::size_t kMaxAttributeSize = 4096;
// UTF-8 takes at most 3 bytes for each UTF-16 character of a serial, and sysfs ends it with a line
// end.
constexpr std::size_t kMaxSerialAttributeSize = kMaxSerialNumber * 3 + 1;
constexpr char kInterfaceClassSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char16_t kVidToken[] = u"vid_";
constexpr char16_t kPidToken[] = u"pid_";
constexpr char16_t kMiToken[] = u"mi_";

bool ReadAttribute(const std::string& path, std::string* text,
                   std::size_t maxSize = kMaxAttributeSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text->assign(maxSize, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &(*text)[have], text->size() - have);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        if (have == text->size()) break;
    }
    ::close(fd);
    text->resize(have);
    return true;
}

std::string Parent(const std::string& dir) {
    const std::size_t slash = dir.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : dir.substr(0, slash);
}

std::string BaseName(const std::string& dir) { return dir.substr(dir.rfind('/') + 1); }

// base/relative with "." and ".." resolved, without asking the file system.
std::string JoinNormalized(const std::string& base, const std::string& relative) {
    std::vector<std::string> parts;
    auto add = [&parts](const std::string& path) {
        std::size_t at = 0;
        while (at <= path.size()) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos) end = path.size();
            const std::string part = path.substr(at, end - at);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = end + 1;
        }
    };
    if (relative.empty() || relative[0] != '/') add(base);
    add(relative);
    std::string joined;
    for (const auto& part : parts) joined += "/" + part;
    return joined.empty() ? "/" : joined;
}

// The node's own sysfs directory: /sys/class/hidraw/<name> is a link into /sys/devices.
std::string NodeDirectory(const std::string& name) {
    const std::string entry = std::string(kClassDir) + "/" + name;
    char target[kMaxAttributeSize];
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (length <= 0) return entry;
    return JoinNormalized(kClassDir, std::string(target, static_cast<std::size_t>(length)));
}

bool UeventValue(const std::string& uevent, const char* key, std::string* value) {
    const std::string wanted(key);
    std::size_t at = 0;
    while (at < uevent.size()) {
        std::size_t end = uevent.find('\n', at);
        if (end == std::string::npos) end = uevent.size();
        if (uevent.compare(at, wanted.size(), wanted) == 0) {
            *value = uevent.substr(at + wanted.size(), end - at - wanted.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool ParseHex(std::string_view text, unsigned long max, unsigned long* value) {
    if (text.empty() || text.size() > 8) return false;
    unsigned long number = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        number = number * 16 + static_cast<unsigned long>(digit);
    }
    if (number > max) return false;
    *value = number;
    return true;
}

bool ParseDecimal(std::string_view text, unsigned long max, unsigned long* value) {
    if (text.empty() || text.size() > 9) return false;
    unsigned long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    if (number > max) return false;
    *value = number;
    return true;
}

// Three hexadecimal fields separated by ':' (the last one may be followed by '.' and more).
bool ParseIdTriple(std::string_view text, std::uint16_t* bus, std::uint16_t* vendorId,
                   std::uint16_t* productId) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    unsigned long values[3];
    // HID_ID writes vendor and product in 8 digits; both are 16-bit USB ids.
    if (!ParseHex(text.substr(0, first), 0xFFFF, &values[0]) ||
        !ParseHex(text.substr(first + 1, second - first - 1), 0xFFFF, &values[1]) ||
        !ParseHex(text.substr(second + 1), 0xFFFF, &values[2]))
        return false;
    *bus = static_cast<std::uint16_t>(values[0]);
    *vendorId = static_cast<std::uint16_t>(values[1]);
    *productId = static_cast<std::uint16_t>(values[2]);
    return true;
}

// Node names sort by their number: hidraw2 before hidraw10.
unsigned long NodeNumber(const std::string& name) {
    unsigned long number = 0;
    ParseDecimal(std::string_view(name).substr(sizeof kNodePrefix - 1), 0xFFFFFFul, &number);
    return number;
}

bool IsNodeName(const std::string& name) {
    unsigned long number = 0;
    return name.compare(0, sizeof kNodePrefix - 1, kNodePrefix) == 0 &&
           ParseDecimal(std::string_view(name).substr(sizeof kNodePrefix - 1), 0xFFFFFFul, &number);
}

bool DescribeNode(const std::string& name, Node* node) {
    node->name = name;
    std::string dir = NodeDirectory(name);
    std::string uevent, hidId;
    int level = 0;
    for (; level < kMaxParentLevels && dir != kDevicesDir && dir != "/"; ++level) {
        dir = Parent(dir);
        if (ReadAttribute(dir + "/uevent", &uevent) && UeventValue(uevent, kHidIdKey, &hidId))
            break;
    }
    if (hidId.empty() || !ParseHidId(hidId, &node->bus, &node->vendorId, &node->productId))
        return false;
    node->hidDevice = dir;
    node->instance = name;
    // Only the HID device's own parent: a device behind another bus (Bluetooth, say) has USB
    // further up, its adapter's, which is not the device's. The device watch, which has only the
    // path, names it the same way.
    const std::string parent = Parent(dir);
    std::uint8_t numberInName = 0;  // the same number as bInterfaceNumber
    std::string number;
    unsigned long value = 0;
    if (!ParseUsbInterfaceName(BaseName(parent), &numberInName) ||
        !ReadAttribute(parent + "/" + kInterfaceNumberFile, &number))
        return true;
    // bInterfaceNumber is hexadecimal ("0a"); the interface's name counts in decimal ("1-2:1.10").
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!ParseHex(number, 0xFF, &value)) return true;
    node->hasInterface = true;
    node->interfaceNumber = static_cast<std::uint8_t>(value);
    node->instance = BaseName(parent);
    return true;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

std::u16string Folded(std::u16string_view text) {
    std::u16string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldAscii);
    return folded;
}

// The hexadecimal number behind a token of the path, and where the token was.
bool TokenNumber(const std::u16string& path, const char16_t* token, unsigned long* value,
                 std::size_t* at) {
    *at = path.find(token);
    if (*at == std::u16string::npos) return false;
    std::size_t digits = *at + std::char_traits<char16_t>::length(token);
    std::string number;
    while (digits < path.size() && number.size() < 8 && path[digits] < 0x80 &&
           std::isxdigit(static_cast<unsigned char>(path[digits])))
        number += static_cast<char>(path[digits++]);
    return ParseHex(number, 0xFFFF, value);
}

}  // namespace

bool ParseHidId(std::string_view text, std::uint16_t* bus, std::uint16_t* vendorId,
                std::uint16_t* productId) {
    return ParseIdTriple(text, bus, vendorId, productId);
}

bool ParseHidDeviceName(std::string_view name, std::uint16_t* bus, std::uint16_t* vendorId,
                        std::uint16_t* productId) {
    // "0003:20B1:2027.0001": the part after '.' counts devices and is not an id.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    unsigned long sequence = 0;
    if (!ParseHex(name.substr(dot + 1), 0xFFFFFFFFul, &sequence)) return false;
    return ParseIdTriple(name.substr(0, dot), bus, vendorId, productId);
}

bool ParseUsbInterfaceName(std::string_view name, std::uint8_t* interfaceNumber) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(0, colon).find('-') == std::string_view::npos)
        return false;
    const std::string_view tail = name.substr(colon + 1);
    const std::size_t dot = tail.find('.');
    unsigned long configuration = 0, number = 0;
    if (dot == std::string_view::npos || !ParseDecimal(tail.substr(0, dot), 0xFF, &configuration) ||
        !ParseDecimal(tail.substr(dot + 1), 0xFF, &number))
        return false;
    *interfaceNumber = static_cast<std::uint8_t>(number);
    return true;
}

std::vector<Node> PresentNodes() {
    std::vector<Node> nodes;
    DIR* dir = ::opendir(kClassDir);
    if (dir == nullptr) return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        Node node;
        if (IsNodeName(name) && DescribeNode(name, &node)) nodes.push_back(std::move(node));
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
        return NodeNumber(a.name) < NodeNumber(b.name);
    });
    return nodes;
}

std::u16string InterfacePath(std::uint16_t vendorId, std::uint16_t productId, bool hasInterface,
                             std::uint8_t interfaceNumber, std::string_view instance) {
    std::u16string path = FormatUtf16("\\\\?\\hid#vid_%04x&pid_%04x", vendorId, productId);
    if (hasInterface) path += FormatUtf16("&mi_%02x", interfaceNumber);
    path += u"#" + Folded(Widen(instance)) + Widen(kInterfaceClassSuffix);
    return path;
}

std::u16string InterfacePath(const Node& node) {
    return InterfacePath(node.vendorId, node.productId, node.hasInterface, node.interfaceNumber,
                         node.instance);
}

bool FindNode(std::u16string_view path, Node* node) {
    const std::u16string folded = Folded(path);
    unsigned long vendorId = 0, productId = 0, interfaceNumber = 0;
    std::size_t vidAt = 0, pidAt = 0, miAt = 0;
    if (!TokenNumber(folded, kVidToken, &vendorId, &vidAt) ||
        !TokenNumber(folded, kPidToken, &productId, &pidAt))
        return false;
    const bool hasInterface = TokenNumber(folded, kMiToken, &interfaceNumber, &miAt);
    const std::size_t instanceStart = folded.find(u'#', hasInterface ? miAt : pidAt);
    if (instanceStart == std::u16string::npos) return false;
    const std::size_t instanceEnd = folded.find(u'#', instanceStart + 1);
    const std::u16string instance = folded.substr(instanceStart + 1, instanceEnd - instanceStart - 1);
    for (Node& present : PresentNodes()) {
        if (present.vendorId == vendorId && present.productId == productId &&
            present.hasInterface == hasInterface &&
            (!hasInterface || present.interfaceNumber == interfaceNumber) &&
            Folded(Widen(present.instance)) == instance) {
            *node = std::move(present);
            return true;
        }
    }
    return false;
}

std::string DeviceFile(const Node& node) { return kDevDir + node.name; }

// Only the USB device right above the node's own interface: further up are hubs and the host
// controller's root hub, whose serial (the controller's name) is not the device's; a device behind
// another bus (Bluetooth, say) has USB only further up, its adapter's.
Dword UsbSerialNumber(const Node& node, std::u16string* serial) {
    serial->clear();
    if (!node.hasInterface) return kErrorNotFound;
    const std::string usbDevice = Parent(Parent(node.hidDevice));
    std::string text;
    if (!ReadAttribute(usbDevice + "/" + kVendorIdFile, &text)) return kErrorDeviceNotConnected;
    if (!ReadAttribute(usbDevice + "/" + kSerialFile, &text, kMaxSerialAttributeSize))
        return kErrorNotFound;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    *serial = Utf8ToUtf16(text);
    return serial->empty() ? kErrorNotFound : kErrorSuccess;
}

Dword UsbPort(const Node& node, std::u16string* port) {
    port->clear();
    if (!node.hasInterface) return kErrorNotFound;
    const std::string usbDevice = Parent(Parent(node.hidDevice));
    std::string text;
    if (!ReadAttribute(usbDevice + "/" + kVendorIdFile, &text)) return kErrorDeviceNotConnected;
    *port = Utf8ToUtf16(BaseName(usbDevice));
    return kErrorSuccess;
}

namespace {

const NodeCalls kSystemNodeCalls = {
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); },
    [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); },
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
};

std::atomic<const NodeCalls*> currentNodeCalls{&kSystemNodeCalls};

}  // namespace

const NodeCalls& SystemNodeCalls() { return kSystemNodeCalls; }

const NodeCalls& CurrentNodeCalls() { return *currentNodeCalls.load(); }

void UseNodeCalls(const NodeCalls* calls) {
    currentNodeCalls.store(calls != nullptr ? calls : &kSystemNodeCalls);
}

}  // namespace hidraw
}  // namespace platform
