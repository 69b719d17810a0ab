// The front door to HID interfaces: enumeration of the present interfaces of a device class,
// exclusive opening of an interface path, report lengths, and cancellable report reads and writes.
// Behind it: SetupAPI and the HID library on Windows, and everywhere the in-process bus of virtual
// devices (platform/hid_bus.h), whose interfaces are listed after the system's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace platform {

class Event;

// The layout of a Windows GUID.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// The HID device interface class {4D1E55B2-F16F-11CF-88CB-001111000030} (HidD_GetHidGuid).
Guid HidInterfaceClass();

// Device interface paths are held in buffers of this many UTF-16 characters.
constexpr std::size_t kMaxDevicePath = 260;

// A USB string descriptor, and so a USB device's serial number, holds at most this many UTF-16
// characters.
constexpr std::size_t kMaxSerialNumber = 126;

// Report lengths of an interface, report id byte included (HIDP_CAPS).
struct ReportLengths {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
    std::uint32_t feature = 0;
};

// An interface opened for exclusive reading and writing. Reads and writes block until done, or
// until the cancel event (when given) is set: then they end with kErrorOperationAborted.
class HidFile {
public:
    virtual ~HidFile() = default;
    virtual Dword Write(const std::uint8_t* report, std::size_t length, Event* cancel) = 0;
    // *got receives the bytes read (at most length).
    virtual Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
                       Event* cancel) = 0;
    // As Read, but it also ends when Wake has been called (since the last read that ended so)
    // before a report has come: then kErrorIoPending, nothing is read, and the report the read was
    // waiting for is left for the next read. A reader that also writes can so get a new output
    // report out at once instead of after the device's next input report.
    virtual Dword ReadUnlessWoken(std::uint8_t* report, std::size_t length, std::size_t* got,
                                  Event* cancel) {
        return Read(report, length, got, cancel);
    }
    // Wakes a ReadUnlessWoken that waits on another thread, or else the next one. Any thread.
    virtual void Wake() {}
    // HidD_GetPreparsedData + HidP_GetCaps: false when the description cannot be read.
    virtual bool GetReportLengths(ReportLengths* lengths) = 0;
    // In the child of a fork: closes the child's copy of the handle without letting go of what
    // the parent still holds through it (its lock on the device). The object is not used again.
    virtual void AbandonInForkedChild() {}
    // The serial number of the USB device the interface belongs to (HidD_GetSerialNumberString),
    // as the device gives it: kErrorSuccess, kErrorNotFound when it has none (an empty one is
    // none; *serial is then empty), or the error Read and Write give (a removed device's
    // included). Any thread.
    virtual Dword GetSerialNumber(std::u16string* serial) = 0;
};

// What tells one unit from another without opening it: the serial number of the USB device an
// interface belongs to (empty: it has none) and the USB port it is plugged into (empty: it is not
// on USB). The port names the socket, whatever unit is in it: Linux the USB device's kernel name
// ("1-2.4": bus 1, hub port 2, its port 4), Windows the device's location ("Port_#0004.Hub_#0002"),
// a simulated unit its own ("sim-2").
struct InterfaceIdentity {
    std::u16string serialNumber;
    std::u16string usbPort;
};

// The identity of the present interface at path, read without taking the interface: it works while
// this process or another has it open. kErrorSuccess, or kErrorFileNotFound when no present
// interface has that path. Any thread.
Dword DescribeHidInterface(std::u16string_view path, InterfaceIdentity* identity);

// Whether another program holds the present interface at path open, where the system tells:
// kHeld with *holder naming who as far as the system says (Linux: each other process that has the
// hidraw node open, "process 4242 (trevalon-cal)", read from /proc/*/fd where readable; "" where it
// does not say, as on Windows); kFree; kUnknown for an interface of this process's own bus, one
// that is gone, or one this user may not open. It takes the interface for no longer than the look.
enum class InterfaceUse { kFree, kHeld, kUnknown };
InterfaceUse HidInterfaceUse(std::u16string_view path, std::string* holder);

// Opens path for exclusive read and write access (an existing device only). On failure: null, and
// the system's error code in *error.
std::unique_ptr<HidFile> OpenHidFile(std::u16string_view path, Dword* error);

// One interface of a device information set.
struct InterfaceLookup {
    Dword error = kErrorSuccess;  // kErrorSuccess, kErrorNoMoreItems or the enumeration's error
    bool detailRead = false;      // false when the interface's detail record could not be read
    std::u16string path;
};

// A device information set of present devices (SetupDiGetClassDevsW).
class DeviceInfoSet {
public:
    virtual ~DeviceInfoSet() = default;
    // Interfaces of one class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); null with *error when the
    // set cannot be built.
    static std::unique_ptr<DeviceInfoSet> PresentInterfaces(const Guid& interfaceClass,
                                                            Dword* error);
    // All present devices of all classes (DIGCF_PRESENT | DIGCF_ALLCLASSES).
    static std::unique_ptr<DeviceInfoSet> AllPresentDevices(Dword* error);

    // SetupDiEnumDeviceInterfaces + SetupDiGetDeviceInterfaceDetailW over the whole set.
    virtual InterfaceLookup EnumInterface(std::uint32_t member, const Guid& interfaceClass) = 0;
    // SetupDiEnumDeviceInfo: kErrorSuccess with the device's setup class, kErrorNoMoreItems, or
    // the error.
    virtual Dword EnumDevice(std::uint32_t index, Guid* setupClass) = 0;
    // The interfaces of one device (as EnumInterface, restricted to device number index).
    virtual InterfaceLookup EnumDeviceInterface(std::uint32_t device, std::uint32_t member,
                                                const Guid& interfaceClass) = 0;
};

}  // namespace platform
