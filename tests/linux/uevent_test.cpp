// The uevent watch's reading of messages (a table of the kernel's and the udev daemon's forms, and
// messages to pass over), the names sysfs gives HID devices and USB interfaces, and the watch on
// the system's own netlink socket passing over a message that another process sent it.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/device_events.h"
#include "platform/posix/hidraw.h"
#include "platform/posix/uevent.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The expected results are all spelled in this path: 1-2.4:1.3 gives the interface (mi_03),
// 0003:20B1:2027.0007 the vendor and product, and the last part the node, hidraw5.
constexpr char kDevpath[] =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-2.4/1-2.4:1.3/0003:20B1:2027.0007/hidraw/hidraw5";
// Neither the node number nor the HID instance 0007 appears here, so the same port and interface
// give the same path whichever hidraw number the node gets.
const std::u16string kPath =
    u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#1-2.4:1.3#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The kernel's form: "action@devpath", then KEY=value texts, each ended by a zero byte.
Bytes KernelMessage(const std::string& action, const std::string& devpath,
                    const std::string& subsystem) {
    // The zero bytes are appended as single characters because a zero inside a string literal
    // would end the text there when it is added to a std::string.
    std::string text = action + "@" + devpath + '\0' + "ACTION=" + action + '\0' +
                       "DEVPATH=" + devpath + '\0' + "SUBSYSTEM=" + subsystem + '\0' +
                       "MAJOR=240" + '\0' + "SEQNUM=4711" + '\0';
    return Bytes(text.begin(), text.end());
}

// The udev daemon's form: "libudev", the magic in network order, then header size, property
// offset and length in host order, then the properties.
Bytes UdevMessage(const std::string& action, const std::string& devpath) {
    const std::string properties = "ACTION=" + action + '\0' + "DEVPATH=" + devpath + '\0' +
                                   "SUBSYSTEM=hidraw" + '\0';
    // Bytes 24 to 39 of the header are not written below and stay zero.
    Bytes message(40 + properties.size(), 0);
    // Eight bytes take in the literal's own ending zero after the seven letters.
    std::memcpy(message.data(), "libudev", 8);
    platform::WriteBe32(message.data() + 8, 0xFEEDCAFE);
    // The three words land at bytes 12, 16 and 20. Properties start right after the header, so
    // header size and property offset are both 40.
    const std::uint32_t words[3] = {40, 40, static_cast<std::uint32_t>(properties.size())};
    std::memcpy(message.data() + 12, words, sizeof words);
    std::memcpy(message.data() + 40, properties.data(), properties.size());
    return message;
}

// One message and what the reader must make of it. The arrived field counts only where reported is
// true; the other rows just hold false.
struct ChangeCase {
    const char* name;
    // The netlink port the message came from; the kernel's own is 0.
    std::uint32_t senderPort;
    Bytes message;
    bool reported;
    bool arrived;
};

TEST(UeventTest, HidrawChangesOfTheVendorFromTheKernel) {
    Bytes cut = KernelMessage("add", kDevpath, "hidraw");
    // Twenty bytes leave exactly "add@/devices/pci0000", with no zero byte anywhere.
    cut.resize(20);  // "add@/devices/..." without its end or properties
    Bytes badOffset = UdevMessage("add", kDevpath);
    const std::uint32_t pastEnd = 4000;
    // Byte 16 holds the property offset. 4000 lies far beyond this message, so following it
    // unchecked would read outside the buffer.
    std::memcpy(badOffset.data() + 16, &pastEnd, sizeof pastEnd);
    // The "another process" row carries the same bytes as "kernel add", so only the port can make
    // the difference.
    const ChangeCase cases[] = {
        {"kernel add", 0, KernelMessage("add", kDevpath, "hidraw"), true, true},
        {"kernel remove", 0, KernelMessage("remove", kDevpath, "hidraw"), true, false},
        {"relayed form", 0, UdevMessage("add", kDevpath), true, true},
        {"another process", 1234, KernelMessage("add", kDevpath, "hidraw"), false, false},
        {"another vendor", 0,
         KernelMessage("add", "/devices/usb1/1-1/1-1:1.0/0003:046D:C31C.0001/hidraw/hidraw0",
                       "hidraw"),
         false, false},
        {"the HID device itself", 0,
         KernelMessage("add", "/devices/usb1/1-2.4/1-2.4:1.3/0003:20B1:2027.0007", "hid"), false,
         false},
        {"an input child of the HID device", 0,
         KernelMessage("add", "/devices/pci0000:00/0000:00:14.0/usb1/1-2.4/1-2.4:1.3/0003:20B1:2027.0007/input/input12",
                       "input"),
         false, false},
        {"a change", 0, KernelMessage("change", kDevpath, "hidraw"), false, false},
        {"cut short", 0, cut, false, false},
        {"properties past the end", 0, badOffset, false, false},
        {"no header", 0, Bytes{'A', 'C', 'T', 'I', 'O', 'N', '=', 'a', 'd', 'd', 0}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HidDeviceChange change;
        const bool reported = platform::uevent::HidrawChange(c.senderPort, c.message.data(),
                                                              c.message.size(), 0x20B1, &change);
        // A mismatch ends the whole test here, so the later rows are not run and the fields below
        // are never checked for a message that was wrongly turned down.
        ASSERT_EQ(c.reported, reported);
        if (!reported) continue;
        EXPECT_EQ(c.arrived, change.arrived);
        EXPECT_EQ(0x20B1, change.vendorId);
        EXPECT_EQ(0x2027, change.productId);
        EXPECT_EQ("hidraw5", change.node);
        // The remove row expects the same path as the add rows, which lets a removal be matched to
        // the device that arrived earlier.
        EXPECT_EQ(kPath, change.path);
    }
}

TEST(UeventTest, ANodeOffUsbIsNamedByItself) {
    // No parent in this path has a USB interface name, so the expected path has no mi_ part and
    // the node's name stands where the interface name would be.
    const Bytes message =
        KernelMessage("add", "/devices/virtual/misc/uhid/0006:20B1:2027.0009/hidraw/hidraw2", "hidraw");
    platform::HidDeviceChange change;
    ASSERT_TRUE(platform::uevent::HidrawChange(0, message.data(), message.size(), 0x20B1, &change));
    EXPECT_EQ(u"\\\\?\\hid#vid_20b1&pid_2027#hidraw2#{4d1e55b2-f16f-11cf-88cb-001111000030}",
              change.path);
}

TEST(HidrawNamesTest, SysfsNames) {
    std::uint16_t bus = 0, vendor = 0, product = 0;
    EXPECT_TRUE(platform::hidraw::ParseHidId("0003:000020B1:00002027", &bus, &vendor, &product));
    EXPECT_EQ(3, bus);
    EXPECT_EQ(0x20B1, vendor);
    EXPECT_EQ(0x2027, product);
    // 000120B1 does not fit in 16 bits. Cutting it down would give 20B1 and take a foreign device
    // for this vendor's.
    EXPECT_FALSE(platform::hidraw::ParseHidId("0003:000120B1:00002027", &bus, &vendor, &product));
    EXPECT_FALSE(platform::hidraw::ParseHidId("0003:20B1", &bus, &vendor, &product));
    // The digits after the dot are the instance number, which is not among the results.
    EXPECT_TRUE(platform::hidraw::ParseHidDeviceName("0005:046D:B01A.000C", &bus, &vendor, &product));
    EXPECT_EQ(5, bus);
    EXPECT_EQ(0xB01A, product);
    EXPECT_FALSE(platform::hidraw::ParseHidDeviceName("1-2:1.3", &bus, &vendor, &product));
    EXPECT_FALSE(platform::hidraw::ParseHidDeviceName("hidraw", &bus, &vendor, &product));

    std::uint8_t interfaceNumber = 0;
    EXPECT_TRUE(platform::hidraw::ParseUsbInterfaceName("1-2.4:1.3", &interfaceNumber));
    EXPECT_EQ(3, interfaceNumber);
    // The interface number is decimal, unlike the hexadecimal HID ids: read as hexadecimal, 12
    // would come out as 18.
    EXPECT_TRUE(platform::hidraw::ParseUsbInterfaceName("3-10:2.12", &interfaceNumber));
    EXPECT_EQ(12, interfaceNumber);
    EXPECT_FALSE(platform::hidraw::ParseUsbInterfaceName("usb1", &interfaceNumber));
    // A HID device name also has colons and a dot, so those alone must not make a name count as a
    // USB interface.
    EXPECT_FALSE(platform::hidraw::ParseUsbInterfaceName("0003:20B1:2027.0001", &interfaceNumber));
    EXPECT_FALSE(platform::hidraw::ParseUsbInterfaceName("1-2:1.x", &interfaceNumber));
}

// Another process can send to the watch's port directly. The first netlink socket a process binds
// gets the process id as its port, so the watch, alone in this program, is found there.
TEST(DeviceWatchSocketTest, PassesOverAMessageFromAnotherProcess) {
    // The capture has to exist before the message is sent, since its text is the only sign that
    // the watch has handled it.
    testsupport::DebugCapture debug;
    // Declared before the watch, so it outlives the callback that holds a reference to it.
    std::vector<platform::HidDeviceChange> changes;
    platform::Dword error = 0;
    auto watch = platform::HidDeviceWatch::Start(
        0x20B1, [&changes](const platform::HidDeviceChange& change) { changes.push_back(change); },
        &error);
    ASSERT_NE(nullptr, watch) << error;

    // This socket is not bound by hand; the kernel gives it a port of its own when it sends, and
    // that port is not 0.
    const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(sender, 0);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = static_cast<std::uint32_t>(::getpid());
    // The message is well formed and matches the watched vendor, so its sender is the only ground
    // for ignoring it.
    const Bytes forged = KernelMessage("add", kDevpath, "hidraw");
    ASSERT_EQ(static_cast<ssize_t>(forged.size()),
              ::sendto(sender, forged.data(), forged.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to))
        << std::strerror(errno);
    ::close(sender);
    // Without this wait, the list could be empty merely because the watch had not read the message
    // yet.
    ASSERT_TRUE(testsupport::WaitPatiently(
        [&] { return debug.Contains("Device watch: a message not sent by the kernel was ignored."); }));
    watch.reset();  // the callback has run its last
    EXPECT_TRUE(changes.empty());
}

}  // namespace
