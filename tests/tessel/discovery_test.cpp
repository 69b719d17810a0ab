#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "sim/trevalon_device.h"
#include "tessel/discovery.h"
#include "tessel/tessel.h"
#include "tests/support/capture.h"

namespace {

std::string Utf8(const char16_t* text) { return platform::Utf16ToUtf8(text); }

// The instance part begins behind the first '#' after the tokens. Without recognised lower-case
// tokens the ids are 0 and the instance is null, even when the path has a '#'. In "vid_12g4" the
// digits 1 and 2 are read and the g ends the number, giving 0x0012.
TEST(ParseDeviceName, ReadsTheIdsAndFindsTheInstancePart) {
    struct Case {
        const char* name;
        std::u16string path;
        std::uint16_t vid, pid, mi;
        const char* instance;  // null: no instance part
    };
    const Case cases[] = {
        {"composite interface", u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#7&1b2c&0&0003#{4d1e}", 0x20B1, 0x2027,
         3, "7&1b2c&0&0003#{4d1e}"},
        {"plain device", u"\\\\?\\hid#vid_046d&pid_c52b#6&abc&0#{4d1e}", 0x046D, 0xC52B, 0,
         "6&abc&0#{4d1e}"},
        {"no separator behind the tokens", u"vid_1234&pid_5678", 0x1234, 0x5678, 0, nullptr},
        {"upper-case tokens are not recognised", u"\\\\?\\HID#VID_20B1&PID_2027#7&1#{x}", 0, 0, 0, nullptr},
        {"numbers stop at the first non-digit", u"vid_12g4&pid_ffffff#i", 0x0012, 0xFFFF, 0, "i"},
        {"no tokens", u"\\\\?\\usb#root#0000", 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 1, so a parser that leaves an output unwritten fails, also where 0 is
        // the right answer.
        std::uint16_t vid = 1, pid = 1, mi = 1;
        const char16_t* instance = ParseDeviceName(c.path.c_str(), &vid, &pid, &mi);
        EXPECT_EQ(vid, c.vid);
        EXPECT_EQ(pid, c.pid);
        EXPECT_EQ(mi, c.mi);
        if (c.instance == nullptr) {
            EXPECT_EQ(instance, nullptr);
        } else {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(Utf8(instance), c.instance);
        }
    }
}

// Several simulated devices on the bus, unplugged again at the end. They are listed after the
// system's own HID interfaces (wine has some), whose count the tests take as their base.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        char16_t path[TESSEL_MAX_PATH];
        while (tessel::GetHIDInterfacePath(base, path)) ++base;
    }
    std::shared_ptr<sim::TrevalonDevice> Add(std::uint16_t vid, std::uint16_t pid, int mi,
                                             std::u16string instance = u"7&1b2c3d4e&0&0003") {
        sim::DeviceOptions options;
        options.vendorId = vid;
        options.productId = pid;
        options.interfaceNumber = mi;
        options.instance = std::move(instance);
        auto device = std::make_shared<sim::TrevalonDevice>(options);
        device->Plug();
        devices_.push_back(device);
        return device;
    }
    // A unit of the product with its own serial number, port and interface path.
    std::shared_ptr<sim::TrevalonDevice> AddUnit(std::u16string serial, std::u16string port,
                                                 std::u16string instance) {
        sim::DeviceOptions options;
        options.serialNumber = std::move(serial);
        options.usbPort = std::move(port);
        options.instance = std::move(instance);
        auto device = std::make_shared<sim::TrevalonDevice>(options);
        device->Plug();
        devices_.push_back(device);
        return device;
    }
    static HIDDeviceEntry EntryOf(const sim::TrevalonDevice& device) {
        HIDDeviceEntry entry{};
        platform::CopyTruncated(entry.path, TESSEL_MAX_PATH, device.InterfacePath());
        return entry;
    }
    void TearDown() override {
        for (auto& device : devices_) device->Unplug();
    }
    std::vector<std::shared_ptr<sim::TrevalonDevice>> devices_;
    std::uint32_t base = 0;
    testsupport::DebugCapture debug;
};

// matchIndex counts the matches, while interfaceIndex is the position among all interfaces. The
// devices with product 0x2027 are the first and third added, so they give matches 0 and 1 at base
// and base + 2.
TEST_F(BusTest, EnumerationListsMatchingInterfacesInOrder) {
    Add(0x20B1, 0x2027, 3);
    Add(0x046D, 0xC52B, -1);
    Add(0x20B1, 0x2027, 4, u"7&1b2c3d4e&0&0004");
    Add(0x20B1, 0x1000, -1, u"5&77&0");

    std::vector<HIDDeviceEntry> table(4);
    // The marker shows that entries behind the last match are left untouched.
    for (HIDDeviceEntry& entry : table) entry.matchIndex = 0xAAAAAAAA;
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, table.data(), 4), 2u);
    EXPECT_EQ(table[0].matchIndex, 0u);
    EXPECT_EQ(table[0].interfaceIndex, base);
    EXPECT_EQ(table[0].path, devices_[0]->InterfacePath());
    EXPECT_EQ(table[1].matchIndex, 1u);
    EXPECT_EQ(table[1].interfaceIndex, base + 2);
    EXPECT_EQ(table[1].path, devices_[2]->InterfacePath());
    EXPECT_EQ(table[2].matchIndex, 0xAAAAAAAAu);

    // With any product, the vendor's devices at offsets 0, 2 and 3 match, and the other vendor's
    // at offset 1 is skipped.
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, TESSEL_ANY_PRODUCT, table.data(), 4), 3u);
    EXPECT_EQ(table[2].interfaceIndex, base + 3);
    // The vendor never matches by wildcard.
    EXPECT_EQ(EnumUSBHIDDevices(0xFFFF, TESSEL_ANY_PRODUCT, table.data(), 4), 0u);
}

// The return value is the full number of matches, so it can exceed the number of entries filled
// in; a caller must not use it as a bound for reading the table.
TEST_F(BusTest, CountsEveryMatchButStoresOnlyTheCapacity) {
    for (int mi = 0; mi < 3; ++mi) Add(0x20B1, 0x2027, mi);
    HIDDeviceEntry table[3] = {};
    table[1].matchIndex = 77;
    platform::SetLastError(99);
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, table, 1), 3u);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(table[1].matchIndex, 77u);
    // A null table is accepted even with a capacity above zero: matches are counted and nothing is
    // stored.
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, nullptr, 256), 3u);
}

TEST_F(BusTest, NothingPresentGivesZeroWithLastErrorZero) {
    // A value other than 0 beforehand proves that the call itself resets the last error.
    platform::SetLastError(99);
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, nullptr, 0), 0u);
    EXPECT_EQ(platform::GetLastError(), 0u);
}

// The limit covers the interfaces present before the test too. With base 3, for example, only 61
// of the 66 added devices are counted.
TEST_F(BusTest, OnlyTheFirst64InterfacesAreExamined) {
    // With a larger base the unsigned subtraction below would wrap around, and at exactly 64 no
    // added device would be examined.
    ASSERT_LT(base, 64u);
    for (int i = 0; i < 66; ++i) Add(0x20B1, 0x2027, i % 100, platform::Widen(std::to_string(i)));
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, nullptr, 0), 64u - base);
}

TEST_F(BusTest, PathsAreCutTo259Characters) {
    // The path around the instance text is 71 characters long.
    auto exact = Add(0x20B1, 0x2027, 1, std::u16string(259 - 71, u'a'));
    // This path has 71 + 300 = 371 characters, so the last 112 are lost in the table.
    auto longer = Add(0x20B1, 0x2027, 2, std::u16string(300, u'b'));
    // Confirms the length of 71 on which the boundary case rests: 71 + 188 = 259, the longest path
    // that fits uncut.
    ASSERT_EQ(exact->InterfacePath().size(), 259u);
    HIDDeviceEntry table[2];
    // With no zeros in the buffers beforehand, the terminator at index 259 can only come from the
    // call.
    for (HIDDeviceEntry& entry : table) std::fill(std::begin(entry.path), std::end(entry.path), u'Z');
    ASSERT_EQ(EnumUSBHIDDevices(0x20B1, 0x2027, table, 2), 2u);
    EXPECT_EQ(table[0].path, exact->InterfacePath());
    EXPECT_EQ(std::u16string(table[1].path), longer->InterfacePath().substr(0, 259));
    EXPECT_EQ(table[1].path[259], 0);
}

TEST_F(BusTest, OpenIsExclusiveAndReportsTheSizes) {
    auto device = Add(0x20B1, 0x2027, 3);
    const std::u16string path = device->InterfacePath();
    TesselHandle first = OpenUSBHIDDevicePath(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::GetLastError(), 0u);
    std::uint32_t input = 1, output = 1, feature = 1;
    EXPECT_EQ(GetHIDUSBSizes(first, &input, &output, &feature), 1);
    EXPECT_EQ(input, 514u);
    EXPECT_EQ(output, 277u);
    EXPECT_EQ(feature, 0u);
    // Each length is optional: a null pointer skips that output and the call still succeeds.
    EXPECT_EQ(GetHIDUSBSizes(first, nullptr, &output, nullptr), 1);

    // The first handle is still open, so the second open must fail with a null handle, a sharing
    // violation and a debug line.
    EXPECT_EQ(OpenUSBHIDDevicePath(path.c_str()), nullptr);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
    EXPECT_TRUE(debug.Contains("HID: CreateFile Error: "));
    // Must come before the next open, which would otherwise be refused like the one above.
    TesselCloseDevice(first);

    // Only the path is filled in; the indexes stay zero, which shows that opening by entry does
    // not need them.
    HIDDeviceEntry entry{};
    platform::CopyTruncated(entry.path, TESSEL_MAX_PATH, path);
    TesselHandle again = OpenUSBHIDDevice(&entry);
    EXPECT_NE(again, nullptr);
    TesselCloseDevice(again);
}

// A null handle is answered with 0, and the outputs are cleared rather than left at 5.
TEST(GetHIDUSBSizes, WithoutADescriptionGivesZeroLengths) {
    std::uint32_t input = 5, output = 5, feature = 5;
    EXPECT_EQ(GetHIDUSBSizes(nullptr, &input, &output, &feature), 0);
    EXPECT_EQ(input + output + feature, 0u);
}

// The fallback prints the code in decimal: 0x7654321 is 124076833. The wording of a known error
// comes from the system and can vary, so it is only checked to be present and not the fallback.
TEST(FormatErrorText, FallsBackToTheCode) {
    EXPECT_EQ(Utf8(tessel::FormatErrorText(0x7654321)), "Unknown Error: 124076833");
    const std::string known = Utf8(tessel::FormatErrorText(platform::kErrorInvalidHandle));
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(known.find("Unknown Error"), std::string::npos);
}

TEST_F(BusTest, MatchingDeviceFindsAnInterfaceOfTheSameDevice) {
    auto hid = Add(0x20B1, 0x2027, 3);
    Add(0x20B1, 0x2027, 0, u"7&1b2c3d4e&0&0000");
    const std::u16string path = hid->InterfacePath();
    const TesselGuid hidClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

    // The output buffer is also an input: it must start empty for a search to take place, as the
    // call with "already" below shows.
    char16_t match[TESSEL_MAX_PATH] = {};
    EXPECT_EQ(GetMatchingHID_Device(path.c_str(), match, &hidClass), 1);
    EXPECT_EQ(std::u16string(match), path);  // the first of the same vendor and product
    EXPECT_TRUE(debug.Contains("Selected: {4D1E55B2-F16F-11CF-88CB-001111000030}\n"));

    // A null class accepts interfaces of any class, and the debug output then names the class
    // being tested.
    char16_t anyClass[TESSEL_MAX_PATH] = {};
    EXPECT_EQ(GetMatchingHID_Device(path.c_str(), anyClass, nullptr), 1);
    EXPECT_EQ(std::u16string(anyClass), path);
    EXPECT_TRUE(debug.Contains(" Testing: {4D1E55B2-F16F-11CF-88CB-001111000030}\n"));

    char16_t given[TESSEL_MAX_PATH] = u"already";
    // Removes the lines of the two searches above, so that empty output proves that a filled
    // buffer ends the call with 1 before any search is logged.
    debug.Clear();
    EXPECT_EQ(GetMatchingHID_Device(path.c_str(), given, &hidClass), 1);
    EXPECT_EQ(debug.Text(), "");

    char16_t none[TESSEL_MAX_PATH] = {};
    EXPECT_EQ(GetMatchingHID_Device(u"vid_1111&pid_2222#x", none, &hidClass), 0);
    EXPECT_EQ(none[0], 0);
}

// Registry keys of a composite USB device, written for the test and removed after it.
class ComPortTest : public ::testing::Test {
protected:
    static constexpr char16_t kUsb[] = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
    // The instance "7&1b2c3d4e&0&0003" is the ParentIdPrefix "7&1b2c3d4e&0" followed by "&0003".
    // The tests write that prefix to tie a registry key to this path, so the two must change
    // together.
    const std::u16string path = u"\\\\?\\hid#vid_20b1&pid_2027&mi_03#7&1b2c3d4e&0&0003#{4d1e55b2}";

    // A failed assertion marks the test as failed but returns only from this helper; the test body
    // goes on.
    void Write(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
        ASSERT_TRUE(platform::WriteLocalMachineString(kUsb + key, name, value));
    }
    // Removes all three keys whichever of them the test wrote. A test that writes under another
    // key must add it here, or its values could be found by later lookups.
    void TearDown() override {
        for (const char16_t* key : {u"VID_20B1&PID_2027", u"VID_20B1&PID_2027&MI_03", u"VID_20B1&PID_2027&MI_00"})
            platform::DeleteLocalMachineTree(kUsb + std::u16string(key));
    }
    // Both buffers start as "junk", so an empty result must have been written by the call. The
    // return value is 1 in every test here, found or not, so only the outputs tell the outcome.
    void Lookup(std::string* port, std::string* friendly) {
        char16_t portPath[TESSEL_MAX_PATH] = u"junk";
        char16_t friendlyName[64] = u"junk";
        EXPECT_EQ(GetMatchingHID_COMDevice(path.c_str(), portPath, friendlyName), 1);
        *port = Utf8(portPath);
        *friendly = Utf8(friendlyName);
    }
};

// The prefix under the device's serial number key matches the path, and the friendly name is then
// read from the key of the path's own interface and instance. The port is the text in the
// parentheses, with "\\.\" put before it.
TEST_F(ComPortTest, FromTheParentDeviceKey) {
    Write(u"VID_20B1&PID_2027\\SN0001", u"ParentIdPrefix", u"7&1b2c3d4e&0");
    Write(u"VID_20B1&PID_2027&MI_03\\7&1b2c3d4e&0&0003", u"FriendlyName", u"Trevalon-200 Port (COM12)");
    std::string port, friendly;
    Lookup(&port, &friendly);
    EXPECT_EQ(port, "\\\\.\\COM12");
    EXPECT_EQ(friendly, "Trevalon-200 Port (COM12)");
}

// Here the prefix is under an MI_03 instance, "6&2a3b4c5d&0&0003", and the name comes from the
// MI_00 key whose instance differs only in its last group, "0000". The stray "(" in the name shows
// that a parenthesis without COM behind it is not taken for the port.
TEST_F(ComPortTest, FromTheFirstInterfaceOfTheSameInstance) {
    Write(u"VID_20B1&PID_2027&MI_03\\6&2a3b4c5d&0&0003", u"ParentIdPrefix", u"7&1b2c3d4e&0");
    Write(u"VID_20B1&PID_2027&MI_00\\6&2a3b4c5d&0&0000", u"FriendlyName", u"USB Serial ( (COM5)");
    std::string port, friendly;
    Lookup(&port, &friendly);
    EXPECT_EQ(port, "\\\\.\\COM5");
    EXPECT_EQ(friendly, "USB Serial ( (COM5)");
}

// Without a port the result is the bare prefix "\\.\". A long port name is cut to 32 characters,
// "COM" and 29 digits, while the friendly name of 44 characters is kept whole.
TEST_F(ComPortTest, FriendlyNamesWithoutAPortOrWithALongOne) {
    struct Case {
        const char16_t* friendly;
        const char* port;
        const char* kept;
    };
    const Case cases[] = {
        {u"Serial port without a name", "\\\\.\\", "Serial port without a name"},
        {u"Port (COM0123456789012345678901234567890123)", "\\\\.\\COM01234567890123456789012345678",
         "Port (COM0123456789012345678901234567890123)"},
        // The name is cut to 63 characters when read, and the port is looked for in what is left.
        {u"A name of more than sixty-three characters, so its port is cut (COM7)", "\\\\.\\",
         "A name of more than sixty-three characters, so its port is cut "},
    };
    Write(u"VID_20B1&PID_2027\\SN0001", u"ParentIdPrefix", u"7&1b2c3d4e&0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        // Overwrites the value of the previous case, so the cases need no clean-up between them.
        Write(u"VID_20B1&PID_2027&MI_03\\7&1b2c3d4e&0&0003", u"FriendlyName", c.friendly);
        std::string port, friendly;
        Lookup(&port, &friendly);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(friendly, c.kept);
    }
}

// The serial interface of the same composite device, as the system lists it under the COM-port
// interface class.
class ComPortInterface : public platform::VirtualHidDevice {
public:
    // The vendor and product ids equal those of the HID path, but the instance differs, so only
    // the ids can link the two. The last part repeats the GUID that InterfaceClass returns; keep
    // them the same.
    std::u16string InterfacePath() const override {
        return u"\\\\?\\usb#vid_20b1&pid_2027&mi_00#6&2a3b4c5d&0&0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    }
    platform::Guid InterfaceClass() const override {
        return {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    }
    platform::ReportLengths Lengths() const override { return {}; }
    // Every open is refused, so the lookup has to work from the path and the registry alone.
    platform::Dword Open() override { return platform::kErrorAccessDenied; }
    void Close() override {}
    platform::Dword Write(const std::uint8_t*, std::size_t) override { return platform::kErrorInvalidHandle; }
    platform::Dword Read(std::uint8_t*, std::size_t, std::size_t* got, std::uint32_t) override {
        *got = 0;
        return platform::kErrorInvalidHandle;
    }
};

TEST_F(ComPortTest, FromTheComPortInterfaceOfTheSameDevice) {
    // No registry key names a parent: the COM-port interface with the same ids is looked for, and
    // its own key carries the port's friendly name.
    auto port = std::make_shared<ComPortInterface>();
    platform::hid_bus::Plug(port);
    // The key is the interface path's middle part, with the '#' between ids and instance turned
    // into a backslash.
    Write(u"VID_20B1&PID_2027&MI_00\\6&2a3b4c5d&0&0000", u"FriendlyName", u"Trevalon-200 Serial (COM7)");
    std::string portPath, friendly;
    Lookup(&portPath, &friendly);
    // The serial interface is not a HID interface: enumeration does not list it.
    EXPECT_EQ(EnumUSBHIDDevices(0x20B1, 0xFFFF, nullptr, 0), 0u);
    // This fixture's TearDown clears only the registry, so the port is unplugged here. The checks
    // before it are not fatal to the test body, so this line is reached even when one fails.
    platform::hid_bus::Unplug(port.get());
    EXPECT_EQ(portPath, "\\\\.\\COM7");
    EXPECT_EQ(friendly, "Trevalon-200 Serial (COM7)");
}

// A return of 1 does not mean that a port exists: a caller has to look for text behind the "\\.\"
// prefix.
TEST_F(ComPortTest, NothingFoundGivesEmptyOutputsAndStillOne) {
    std::string port, friendly;
    Lookup(&port, &friendly);
    EXPECT_EQ(port, "\\\\.\\");
    EXPECT_EQ(friendly, "");
}

}  // namespace

namespace {

struct Identity {
    std::u16string serial;
    std::u16string port;
};

// The identity of an entry, or nothing (with the last error) when the call fails.
bool IdentityOf(const HIDDeviceEntry& entry, Identity* identity) {
    TesselDeviceIdentity found;
    std::fill(std::begin(found.serialNumber), std::end(found.serialNumber), u'Z');
    if (GetUSBHIDDeviceIdentity(&entry, &found) != 1) return false;
    identity->serial = found.serialNumber;
    identity->port = found.usbPort;
    return true;
}

TEST_F(BusTest, IdentityTellsTheUnitsOfAStationApartWithoutOpeningThem) {
    auto a = AddUnit(u"TRV-A", u"1-2.1", u"7&1b2c3d4e&0&0003");
    auto b = AddUnit(u"TRV-B", u"1-2.2", u"7&1b2c3d4e&1&0003");
    auto none = AddUnit(u"", u"1-2.3", u"7&1b2c3d4e&2&0003");
    HIDDeviceEntry table[3];
    ASSERT_EQ(EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, 3), 3u);
    // Held elsewhere, exclusively: the identity is read all the same, and takes nothing.
    TesselHandle held = OpenUSBHIDDevicePath(a->InterfacePath().c_str());
    ASSERT_NE(held, nullptr);
    const Identity expected[] = {{u"TRV-A", u"1-2.1"}, {u"TRV-B", u"1-2.2"}, {u"", u"1-2.3"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        platform::SetLastError(99);
        Identity identity;
        ASSERT_TRUE(IdentityOf(table[i], &identity)) << platform::GetLastError();
        EXPECT_EQ(platform::GetLastError(), 0u);
        EXPECT_EQ(platform::Utf16ToUtf8(identity.serial), platform::Utf16ToUtf8(expected[i].serial));
        EXPECT_EQ(platform::Utf16ToUtf8(identity.port), platform::Utf16ToUtf8(expected[i].port));
    }
    EXPECT_TRUE(a->IsOpen());
    EXPECT_FALSE(b->IsOpen());
    EXPECT_FALSE(none->IsOpen());
    TesselCloseDevice(held);
}

TEST_F(BusTest, IdentityFailuresLeaveItZeroed) {
    auto unit = AddUnit(u"TRV-A", u"1-2.1", u"7&1b2c3d4e&0&0003");
    auto longPort = AddUnit(u"TRV-L", std::u16string(TESSEL_MAX_USB_PORT, u'p'), u"7&1b2c3d4e&1&0003");
    const HIDDeviceEntry present = EntryOf(*unit);
    const HIDDeviceEntry tooLong = EntryOf(*longPort);
    HIDDeviceEntry unterminated{};
    std::fill(std::begin(unterminated.path), std::end(unterminated.path), u'a');
    HIDDeviceEntry gone = EntryOf(*AddUnit(u"TRV-G", u"1-2.4", u"7&1b2c3d4e&2&0003"));
    devices_.back()->Unplug();
    struct Case {
        const char* name;
        const HIDDeviceEntry* entry;
        bool identityGiven;
        platform::Dword error;
    };
    const Case cases[] = {
        {"no entry", nullptr, true, platform::kErrorInvalidParameter},
        {"no identity", &present, false, platform::kErrorInvalidParameter},
        {"a path without its terminator", &unterminated, true, platform::kErrorInvalidParameter},
        {"unplugged", &gone, true, platform::kErrorFileNotFound},
        {"a port that does not fit", &tooLong, true, platform::kErrorInsufficientBuffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TesselDeviceIdentity identity;
        std::memset(&identity, 0x55, sizeof identity);
        platform::SetLastError(99);
        EXPECT_EQ(GetUSBHIDDeviceIdentity(c.entry, c.identityGiven ? &identity : nullptr), 0);
        EXPECT_EQ(platform::GetLastError(), c.error);
        if (!c.identityGiven) continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&identity);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof identity, [](unsigned char x) { return x == 0; }));
    }
}

TEST(TesselDeviceIdentity, IsLaidOutAsTwoFixedTexts) {
    EXPECT_EQ(sizeof(TesselDeviceIdentity), 512u);
    EXPECT_EQ(offsetof(TesselDeviceIdentity, serialNumber), 0u);
    EXPECT_EQ(offsetof(TesselDeviceIdentity, usbPort), 256u);
}

// The connection opened on an entry is that entry's unit, also when another unit of the same
// product comes first in the table; and the other unit's identity is read while it is open.
TEST_F(BusTest, TheConnectionOpensExactlyTheUnitOfTheEntry) {
    auto first = AddUnit(u"TRV-A", u"1-2.1", u"7&1b2c3d4e&0&0003");
    auto second = AddUnit(u"TRV-B", u"1-2.2", u"7&1b2c3d4e&1&0003");
    HIDDeviceEntry table[2];
    ASSERT_EQ(EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table, 2), 2u);
    {
        testsupport::PatientOpen patient;
        ASSERT_EQ(InitializeHIDUSBPacket(&table[1]), 1) << platform::GetLastError();
    }
    EXPECT_TRUE(second->IsOpen());
    EXPECT_FALSE(first->IsOpen());
    char16_t serial[TESSEL_MAX_SERIAL_NUMBER] = {};
    ASSERT_EQ(GetSerialNumberString(serial, TESSEL_MAX_SERIAL_NUMBER), 1);
    EXPECT_EQ(Utf8(serial), "TRV-B");
    Identity other;
    ASSERT_TRUE(IdentityOf(table[0], &other));
    EXPECT_EQ(platform::Utf16ToUtf8(other.serial), "TRV-A");
    testsupport::FastClock realTime(1.0);
    EXPECT_EQ(DestroyHIDUSBPacket(), 1);
}

}  // namespace
