#include "tessel/discovery.h"

#include <memory>
#include <mutex>
#include <set>

#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "product/product.h"
#include "tessel/last_error.h"
#include "tessel/simulated_device.h"

// The public header carries the ids itself, so that it stands alone where it is installed.
static_assert(TESSEL_VENDOR_ID == product::kUsbVendorId && TESSEL_PRODUCT_ID == product::kUsbProductId,
              "tessel.h and product/ name different USB ids");

namespace tessel {

static_assert(sizeof(HIDDeviceEntry) == 528, "HIDDeviceEntry is 528 bytes, as callers lay out their tables");
static_assert(sizeof(TesselDeviceIdentity) == 512, "TesselDeviceIdentity is 512 bytes, as callers lay it out");
static_assert(TESSEL_MAX_SERIAL_NUMBER > platform::kMaxSerialNumber, "a USB serial number and its terminator fit");
static_assert(sizeof(TesselGuid) == 16, "TesselGuid has the layout of a GUID");

namespace {

// Find compares these tokens exactly, so they have to be in lower case like the device paths they
// are searched in.
constexpr char16_t kVidToken[] = u"vid_";
constexpr char16_t kPidToken[] = u"pid_";
constexpr char16_t kMiToken[] = u"mi_";
constexpr char16_t kInstanceSeparator = u'#';

// Registry places of the USB device tree, under HKEY_LOCAL_MACHINE.
constexpr const char* kUsbDeviceKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_%04X&PID_%04X";
constexpr const char* kUsbInterfaceKey =
    "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_%04X&PID_%04X&MI_%02X";
constexpr char16_t kParentIdPrefixValue[] = u"ParentIdPrefix";
constexpr char16_t kFriendlyNameValue[] = u"FriendlyName";
// Instance texts and parent prefixes are compared on their first 10 characters.
constexpr std::size_t kInstanceCompareLength = 10;
constexpr std::size_t kSiblingNameMax = 64;
constexpr char16_t kFirstInterfaceSuffix[] = u"&0000";

// The COM-port device interface class.
constexpr TesselGuid kComPortInterfaceClass = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// The handles OpenUSBHIDDevice(Path) handed out and not yet closed. A caller's handle is looked up
// here before it is used, so a handle the library never gave (or already took back) is refused
// instead of being taken for an open device.
class HandleTable {
public:
    // Takes ownership: the returned handle is the bare file pointer, and the table keeps the file
    // alive until Remove. A null file passes through as a null handle without touching the last
    // error, so the reason set by a failed open still reaches the caller.
    TesselHandle Add(std::unique_ptr<platform::HidFile> file) {
        if (!file) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        platform::HidFile* handle = file.release();
        live_.insert(handle);
        return handle;
    }

    bool Remove(TesselHandle handle) {
        // Declared before the lock, so it is destroyed after it: the file is closed once the mutex
        // is free again, and a slow close does not hold up other callers. Swapping the two lines
        // would close it under the lock.
        std::unique_ptr<platform::HidFile> closing;
        std::lock_guard<std::mutex> lock(mutex_);
        // The handle is used here as a search key and is not dereferenced, so an arbitrary pointer
        // value can be looked up.
        auto found = live_.find(static_cast<platform::HidFile*>(handle));
        if (found == live_.end()) return false;
        closing.reset(*found);
        live_.erase(found);
        return true;
    }

    // *known: the handle is one of ours. The lengths are read under the lock, so the handle
    // cannot be closed meanwhile.
    bool ReportLengths(TesselHandle handle, platform::ReportLengths* lengths, bool* known) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = live_.find(static_cast<platform::HidFile*>(handle));
        *known = found != live_.end();
        return *known && (*found)->GetReportLengths(lengths);
    }

private:
    std::mutex mutex_;
    platform::ForkRenewal mutexRenewal_{[this] { platform::RenewInPlace(mutex_); }};
    std::set<platform::HidFile*> live_;
};

HandleTable& OpenHandles() {
    // Created on first use and deliberately not destroyed, so calls made while the process is
    // shutting down still find a valid table and mutex.
    static auto* table = new HandleTable;
    return *table;
}

// Returns the start of the first occurrence of token, or null. The inner loop cannot run past the
// end of text, because the terminator differs from each character of the token and stops the
// comparison.
const char16_t* Find(const char16_t* text, const char16_t* token) {
    const std::size_t tokenLength = platform::Utf16Length(token);
    for (const char16_t* p = text; *p != 0; ++p) {
        std::size_t i = 0;
        while (i < tokenLength && p[i] == token[i]) ++i;
        if (i == tokenLength) return p;
    }
    return nullptr;
}

// The result points into the same string and runs to its end, including any later '#' parts. When
// the separator is the last character, the result is an empty text, not null.
const char16_t* InstanceBehind(const char16_t* from) {
    for (const char16_t* p = from; *p != 0; ++p)
        if (*p == kInstanceSeparator) return p + 1;
    return nullptr;
}

// wcsncmp(a, b, n) == 0
bool SameLead(std::u16string_view a, std::u16string_view b, std::size_t n) {
    // substr clamps to the length there is, so a text shorter than n matches only a text that is
    // equal to it within the first n characters: "7&1a" does not match "7&1a2b". Case counts here.
    return a.substr(0, n) == b.substr(0, n);
}

// Registry key names compare without regard to case; device paths are written in lower case.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    // Folds A to Z only; other characters have to be identical.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// format needs eleven hexadecimal conversions in GUID order: one for data1, one each for data2 and
// data3, and eight for the bytes of data4.
std::u16string GuidText(const char* format, const platform::Guid& g) {
    return platform::FormatUtf16(format, static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0],
                                 g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                                 g.data4[6], g.data4[7]);
}

platform::Guid ToPlatform(const TesselGuid& g) {
    platform::Guid out;
    out.data1 = g.data1;
    out.data2 = g.data2;
    out.data3 = g.data3;
    for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
    return out;
}

// instance points into the path that was parsed and does not own it, so that string has to outlive
// the struct. Null means that the path had no instance part.
struct ParsedPath {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t interfaceNumber = 0;
    const char16_t* instance = nullptr;
};

ParsedPath Parse(const char16_t* path) {
    ParsedPath parsed;
    parsed.instance = ParsePath(path, &parsed.vendorId, &parsed.productId, &parsed.interfaceNumber);
    return parsed;
}

// The interface number and the instance are left out, so the different interfaces of one device
// compare as equal.
bool SameDevice(const ParsedPath& a, const ParsedPath& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId;
}

void CopyPath(char16_t* destination, std::u16string_view source) {
    platform::CopyTruncated(destination, kPathCapacity, source);
}

// An interface of the device found: its path into matchPath.
void TakeWhenSameDevice(const platform::InterfaceLookup& lookup, const ParsedPath& wanted,
                        char16_t* matchPath) {
    // Without the detail there is no path to parse. matchPath then stays as it is, and the search
    // goes on with the next interface.
    if (!lookup.detailRead) return;
    const ParsedPath found = Parse(lookup.path.c_str());
    if (SameDevice(found, wanted) && found.instance != nullptr) CopyPath(matchPath, lookup.path);
}

// The end of an interface search: found, searched everything in vain, or the system's reason.
int32_t FinishSearch(platform::Dword error, const char16_t* matchPath) {
    // Running out of items is the normal end of a search, so it is turned into kErrorNotFound when
    // matchPath is still empty. Other errors are passed on unchanged, with 0 as the result.
    if (error != platform::kErrorNoMoreItems) return FailWith(error, 0);
    return matchPath[0] != 0 ? Succeed(1) : FailWith(platform::kErrorNotFound, 0);
}

std::u16string UsbKeyPath(const ParsedPath& device) {
    return platform::FormatUtf16(kUsbDeviceKey, device.vendorId, device.productId);
}

std::u16string UsbInterfaceKeyPath(const ParsedPath& device, unsigned interfaceNumber) {
    return platform::FormatUtf16(kUsbInterfaceKey, device.vendorId, device.productId, interfaceNumber);
}

std::u16string Bounded(std::u16string text, std::size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

// The subkey of keyPath whose "ParentIdPrefix" starts like the instance text.
bool FindSubkeyByParentPrefix(const std::u16string& keyPath, std::u16string_view instance,
                              std::u16string* subkeyName) {
    auto key = platform::RegistryKey::OpenLocalMachine(keyPath);
    if (!key) return false;
    std::u16string name;
    for (std::uint32_t index = 0; key->EnumSubkey(index, &name); ++index) {
        auto child = platform::RegistryKey::OpenLocalMachine(keyPath + u"\\" + name);
        std::u16string prefix;
        // A subkey that cannot be opened or has no prefix value is skipped and does not end the
        // search, since a later one may still match.
        if (!child || !child->QueryString(kParentIdPrefixValue, &prefix)) continue;
        if (SameLead(prefix, instance, kInstanceCompareLength)) {
            *subkeyName = name;
            return true;
        }
    }
    return false;
}

// The first readable "FriendlyName" of a subkey of keyPath that matches.
template <typename Matches>
bool FindFriendlyName(const std::u16string& keyPath, Matches matches, std::u16string* friendlyName) {
    auto key = platform::RegistryKey::OpenLocalMachine(keyPath);
    if (!key) return false;
    std::u16string name;
    for (std::uint32_t index = 0; key->EnumSubkey(index, &name); ++index) {
        if (!matches(name)) continue;
        auto child = platform::RegistryKey::OpenLocalMachine(keyPath + u"\\" + name);
        if (child && child->QueryString(kFriendlyNameValue, friendlyName)) return true;
    }
    return false;
}

// The friendly name of the COM-port interface found by its device interface path: the path's
// instance part names the interface's own key under its MI_ key.
bool FriendlyNameOfInterfacePath(const char16_t* interfacePath, std::u16string* friendlyName) {
    const ParsedPath port = Parse(interfacePath);
    if (port.instance == nullptr) return false;
    std::u16string_view instanceId(port.instance);
    // The instance text runs on to the end of the path, while the registry key is named by its
    // first part: "7&1a2b3c4d&0&0000#{...}" becomes "7&1a2b3c4d&0&0000". Without a separator find
    // gives npos and the whole text is kept.
    instanceId = instanceId.substr(0, instanceId.find(kInstanceSeparator));
    const std::u16string keyPath = UsbInterfaceKeyPath(port, port.interfaceNumber);
    return FindFriendlyName(
        keyPath,
        [&](const std::u16string& name) { return SameTextIgnoringCase(name, instanceId); },
        friendlyName);
}

// "... (COM5)": the text behind the first '(' (and any blanks and further '(') up to ')'.
std::u16string PortNameOf(std::u16string_view friendlyName) {
    // In "USB Serial Port (COM5)" the '(' is at 16, the loop moves on to 17, and the text up to
    // ')' is "COM5". Without '(' the result is empty; without ')' it is everything behind the '('.
    std::size_t at = friendlyName.find(u'(');
    if (at == std::u16string_view::npos) return {};
    while (at < friendlyName.size() && (friendlyName[at] == u'(' || friendlyName[at] == u' ')) ++at;
    std::u16string_view port = friendlyName.substr(at);
    return std::u16string(port.substr(0, port.find(u')')));
}

}  // namespace

const char16_t* FormatErrorText(platform::Dword code) {
    // One buffer per thread: the poll thread and callers write error texts at the same time.
    thread_local char16_t text[kErrorTextCapacity];
    std::u16string message;
    if (!platform::SystemErrorText(code, &message))
        message = platform::FormatUtf16("Unknown Error: %d", static_cast<int>(code));
    platform::CopyTruncated(text, kErrorTextCapacity, message);
    return text;
}

void ReportOpenError(platform::Dword code) {
    platform::DebugOutput(u"HID: CreateFile Error: ");
    platform::DebugOutput(FormatErrorText(code));
    platform::DebugOutput(u"\n");
}

bool PathFits(const char16_t* path) {
    // The bounded length stops at the capacity, so an overlong text is not scanned to its end.
    // With a capacity of 260, 259 characters pass and 260 are refused.
    return path != nullptr && platform::Utf16LengthBounded(path, kPathCapacity) < kPathCapacity;
}

std::unique_ptr<platform::HidFile> OpenDevicePath(const char16_t* path) {
    PlugSimulatedDeviceIfAsked();
    // Stands as the reason when the path is refused before the system is asked; OpenHidFile
    // replaces it with its own error when an open fails.
    platform::Dword error = platform::kErrorInvalidParameter;
    std::unique_ptr<platform::HidFile> file;
    if (PathFits(path)) file = platform::OpenHidFile(path, &error);
    if (!file) {
        ReportOpenError(error);
        // Set after the debug output, so that nothing done while writing the text can replace the
        // reason the caller reads.
        platform::SetLastError(error);
        return nullptr;
    }
    platform::SetLastError(platform::kErrorSuccess);
    return file;
}

const char16_t* ParsePath(const char16_t* path, std::uint16_t* vendorId, std::uint16_t* productId,
                          std::uint16_t* interfaceNumber) {
    // Cleared before path is checked, so the outputs are 0 for a null path and for each token the
    // path lacks.
    std::uint16_t* outputs[] = {vendorId, productId, interfaceNumber};
    for (uint16_t* output : outputs)
        if (output != nullptr) *output = 0;
    if (path == nullptr) return nullptr;
    const char16_t* tokens[] = {kVidToken, kPidToken, kMiToken};
    const char16_t* found[3] = {};
    // For "\\?\hid#vid_1234&pid_5678&mi_02#7&1a2b3c4d&0&0000#{...}" this yields 0x1234, 0x5678 and
    // 2. The digits are read as hexadecimal and cut to 16 bits. found is filled even where the
    // caller passed no output, because the instance search below needs the positions.
    for (int i = 0; i < 3; ++i) {
        found[i] = Find(path, tokens[i]);
        if (found[i] == nullptr) continue;
        const unsigned long number =
            platform::Utf16ToULong(found[i] + platform::Utf16Length(tokens[i]), nullptr, 16);
        if (outputs[i] != nullptr) *outputs[i] = static_cast<uint16_t>(number);
    }
    // The search for '#' starts behind the last token of the path, which skips the earlier
    // separator in front of vid_. A device without numbered interfaces has no mi_, so pid_ serves
    // instead; with neither, there is no instance even if vid_ was found.
    if (found[2] != nullptr) return InstanceBehind(found[2] + platform::Utf16Length(kMiToken));
    if (found[1] != nullptr) return InstanceBehind(found[1] + platform::Utf16Length(kPidToken));
    return nullptr;
}

bool GetHIDInterfacePath(std::uint32_t index, char16_t path[kPathCapacity]) {
    PlugSimulatedDeviceIfAsked();
    platform::Dword error = 0;
    const platform::Guid hidClass = platform::HidInterfaceClass();
    // The set is built anew on each call, so index refers to the interfaces present at that
    // moment. On false, path is left untouched.
    auto set = platform::DeviceInfoSet::PresentInterfaces(hidClass, &error);
    if (!set || index >= kMaxHidInterfaces) return false;
    const platform::InterfaceLookup lookup = set->EnumInterface(index, hidClass);
    if (lookup.error != platform::kErrorSuccess || !lookup.detailRead) return false;
    CopyPath(path, lookup.path);
    return true;
}

namespace {

// The interface of the same device as path (of interfaceClass, or of any class): what
// GetMatchingHID_Device answers, for it and for the search of a COM port.
int32_t MatchingInterface(const char16_t* path, char16_t* matchPath, const TesselGuid* interfaceClass) {
    // matchPath doubles as the found flag: its first character is tested before each step, so it
    // has to be empty on entry for a search to take place. The interface named by path is not
    // excluded and can itself be the match.
    const ParsedPath wanted = Parse(path);
    platform::Dword error = 0;
    if (interfaceClass != nullptr) {
        const platform::Guid cls = ToPlatform(*interfaceClass);
        auto set = platform::DeviceInfoSet::PresentInterfaces(cls, &error);
        if (!set) return FinishSearch(error, matchPath);
        for (uint32_t index = 0;; ++index) {
            // Tested before the next lookup, so a match taken in the previous turn ends the search
            // with 1 even if it was the last interface.
            if (matchPath[0] != 0) return Succeed(1);
            platform::DebugOutput(
                GuidText("Selected: {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", cls));
            const platform::InterfaceLookup lookup = set->EnumInterface(index, cls);
            if (lookup.error != platform::kErrorSuccess) return FinishSearch(lookup.error, matchPath);
            TakeWhenSameDevice(lookup, wanted, matchPath);
        }
    }
    // With no class given, every present device is walked, and its setup class is used as the
    // class of the interfaces asked for.
    auto set = platform::DeviceInfoSet::AllPresentDevices(&error);
    if (!set) return FinishSearch(error, matchPath);
    for (uint32_t device = 0;; ++device) {
        if (matchPath[0] != 0) return Succeed(1);
        platform::Guid setupClass;
        const platform::Dword found = set->EnumDevice(device, &setupClass);
        if (found != platform::kErrorSuccess) return FinishSearch(found, matchPath);
        platform::DebugOutput(
            GuidText(" Testing: {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", setupClass));
        // Runs through all interfaces of the device before matchPath is looked at again, so when
        // several match, the last one stays.
        for (uint32_t member = 0;; ++member) {
            const platform::InterfaceLookup lookup =
                set->EnumDeviceInterface(device, member, setupClass);
            // Ends this device only, and the outer loop goes on with the next. Another error ends
            // the whole search.
            if (lookup.error == platform::kErrorNoMoreItems) break;
            if (lookup.error != platform::kErrorSuccess) return FinishSearch(lookup.error, matchPath);
            TakeWhenSameDevice(lookup, wanted, matchPath);
        }
    }
}

// Copies text with its terminator into a field of capacity characters; false (nothing copied)
// when it does not fit.
bool CopyWhole(char16_t* field, std::size_t capacity, std::u16string_view text) {
    if (text.size() >= capacity) return false;
    platform::CopyTruncated(field, capacity, text);
    return true;
}

}  // namespace

int32_t DescribeEntry(const char16_t* path, TesselDeviceIdentity* identity) {
    PlugSimulatedDeviceIfAsked();
    platform::InterfaceIdentity found;
    const platform::Dword error = platform::DescribeHidInterface(path, &found);
    if (error != platform::kErrorSuccess) return FailWith(error, 0);
    if (!CopyWhole(identity->serialNumber, TESSEL_MAX_SERIAL_NUMBER, found.serialNumber) ||
        !CopyWhole(identity->usbPort, TESSEL_MAX_USB_PORT, found.usbPort)) {
        *identity = {};
        return FailWith(platform::kErrorInsufficientBuffer, 0);
    }
    return Succeed(1);
}

}  // namespace tessel

using namespace tessel;

extern "C" {

int32_t TESSEL_CALL GetUSBHIDDeviceIdentity(const HIDDeviceEntry* entry, TesselDeviceIdentity* identity) {
    if (identity == nullptr) return Refuse(0);
    *identity = {};
    if (entry == nullptr || !PathFits(entry->path)) return Refuse(0);
    return DescribeEntry(entry->path, identity);
}

uint32_t TESSEL_CALL EnumUSBHIDDevices(uint16_t vendorId, uint16_t productId,
                                       HIDDeviceEntry* entries, uint32_t capacity) {
    uint32_t matches = 0;
    char16_t path[kPathCapacity] = {};
    for (uint32_t index = 0; GetHIDInterfacePath(index, path); ++index) {
        uint16_t vid = 0, pid = 0, mi = 0;
        ParsePath(path, &vid, &pid, &mi);
        if (vid != vendorId || (pid != productId && productId != TESSEL_ANY_PRODUCT)) continue;
        // Counting goes on when the table is full or absent: with three matches and a capacity of
        // 2, entries 0 and 1 are filled and 3 is returned. A caller can pass null first to learn
        // the size it needs.
        if (entries != nullptr && matches < capacity) {
            HIDDeviceEntry& entry = entries[matches];
            entry.matchIndex = matches;
            // The position among all present HID interfaces, as GetHIDInterfacePath takes it,
            // unlike matchIndex, which counts matches only.
            entry.interfaceIndex = index;
            CopyPath(entry.path, path);
        }
        ++matches;
    }
    // The walk ends with a lookup that fails, so the last error is reset; finding no match counts
    // as success with 0.
    platform::SetLastError(platform::kErrorSuccess);
    return matches;
}

const char16_t* TESSEL_CALL ParseDeviceName(const char16_t* path, uint16_t* vendorId,
                                            uint16_t* productId, uint16_t* interfaceNumber) {
    // The result points into the caller's path and is valid only as long as that string. The
    // outputs are already written when the call fails, so the ids of a path without an instance
    // can still be read.
    const char16_t* instance = ParsePath(path, vendorId, productId, interfaceNumber);
    if (path == nullptr) return Refuse(instance);
    // A path without an instance part names no interface of a device.
    return instance != nullptr ? Succeed(instance) : FailWith(platform::kErrorNotFound, instance);
}

TesselHandle TESSEL_CALL OpenUSBHIDDevicePath(const char16_t* path) {
    return OpenHandles().Add(OpenDevicePath(path));
}

TesselHandle TESSEL_CALL OpenUSBHIDDevice(const HIDDeviceEntry* entry) {
    // A null entry becomes a null path, which OpenDevicePath refuses with kErrorInvalidParameter.
    return OpenHandles().Add(OpenDevicePath(entry != nullptr ? entry->path : nullptr));
}

void TESSEL_CALL TesselCloseDevice(TesselHandle handle) {
    // Remove closes the file. A handle that is not in the table, such as null or one already
    // closed, changes nothing but the last error.
    if (OpenHandles().Remove(handle))
        Succeed();
    else
        platform::SetLastError(platform::kErrorInvalidHandle);
}

int32_t TESSEL_CALL GetHIDUSBSizes(TesselHandle handle, uint32_t* inputLength,
                                   uint32_t* outputLength, uint32_t* featureLength) {
    uint32_t* outputs[] = {inputLength, outputLength, featureLength};
    // Cleared first, so a failed call leaves zeros, and so does a report kind whose length is 0.
    for (uint32_t* output : outputs)
        if (output != nullptr) *output = 0;
    platform::ReportLengths lengths;
    bool known = false;
    if (!OpenHandles().ReportLengths(handle, &lengths, &known))
        // Our handle, but the system could not describe its reports.
        return FailWith(known ? platform::kErrorGenFailure : platform::kErrorInvalidHandle, 0);
    const uint32_t values[] = {lengths.input, lengths.output, lengths.feature};
    for (int i = 0; i < 3; ++i)
        if (outputs[i] != nullptr && values[i] != 0) *outputs[i] = values[i];
    return Succeed(1);
}

int32_t TESSEL_CALL GetMatchingHID_Device(const char16_t* path, char16_t* matchPath,
                                          const TesselGuid* interfaceClass) {
    if (path == nullptr || matchPath == nullptr) return Refuse(0);
    return MatchingInterface(path, matchPath, interfaceClass);
}

// Tries three relations in turn and takes the first that applies: a parent prefix under the
// device's key, a parent prefix under the interface's key, then a COM-port interface with the same
// ids. The chosen one fills only the friendly name; the port name is then cut out of that. Once a
// registry relation applies, the later ones are not tried, even if it yields no name.
int32_t TESSEL_CALL GetMatchingHID_COMDevice(const char16_t* path, char16_t* portPath,
                                             char16_t* friendlyName) {
    // Always 1: the outputs there are come out empty, and the last error says what was wrong.
    if (path == nullptr || portPath == nullptr || friendlyName == nullptr) {
        if (portPath != nullptr) portPath[0] = 0;
        if (friendlyName != nullptr) friendlyName[0] = 0;
        return Refuse(1);
    }
    std::u16string name;
    const ParsedPath device = Parse(path);
    const std::u16string instance = device.instance != nullptr ? device.instance : u"";
    auto sameLeadAsInstance = [&](const std::u16string& subkey) {
        return SameLead(subkey, instance, kInstanceCompareLength);
    };
    std::u16string parent;
    if (device.instance == nullptr) {
        // Nothing to relate: the outputs come out empty.
    } else if (FindSubkeyByParentPrefix(UsbKeyPath(device), instance, &parent)) {
        // The HID interface belongs to a composite device: its siblings share the instance lead.
        FindFriendlyName(UsbInterfaceKeyPath(device, device.interfaceNumber), sameLeadAsInstance,
                         &name);
    } else if (FindSubkeyByParentPrefix(UsbInterfaceKeyPath(device, device.interfaceNumber),
                                        instance, &parent)) {
        // The interface is itself a parent: interface 0 of the same instance carries the port.
        std::u16string sibling = Bounded(parent, kSiblingNameMax);
        // Replaces the last part of the parent's name: "6&5e6f7a8b&0&0002" becomes "6&5e6f7a8b&0"
        // and then "6&5e6f7a8b&0&0000". A name without '&' simply gets the suffix appended.
        const std::size_t lastAmpersand = sibling.rfind(u'&');
        if (lastAmpersand != std::u16string::npos) sibling.erase(lastAmpersand);
        sibling += kFirstInterfaceSuffix;
        FindFriendlyName(UsbInterfaceKeyPath(device, 0),
                         [&](const std::u16string& subkey) { return subkey == sibling; }, &name);
    } else {
        // Zeroed because MatchingInterface reads the buffer as its found flag before it writes to
        // it.
        char16_t portInterface[kPathCapacity] = {};
        if (MatchingInterface(path, portInterface, &kComPortInterfaceClass) != 0)
            FriendlyNameOfInterfacePath(portInterface, &name);
    }
    // Cut to 63 characters before the port is taken from it, so both outputs come from the same
    // text; a "(COM5)" beyond that limit yields no port.
    name = Bounded(name, kFriendlyNameCapacity - 1);
    platform::CopyTruncated(friendlyName, kFriendlyNameCapacity, name);
    const std::u16string port = Bounded(PortNameOf(name), kPortNameMax);
    // "COM5" becomes "\\.\COM5", the form in which Windows opens ports of any number. With no port
    // found, portPath holds the bare prefix while friendlyName may be empty.
    platform::CopyTruncated(portPath, kPathCapacity, u"\\\\.\\" + port);
    // Nothing found is no failure: the outputs say so.
    return Succeed(1);
}

}  // extern "C"
