// HID interfaces through SetupAPI and the HID library; the virtual bus comes first when opening and
// after the system's interfaces when enumerating.
#include "platform/hid.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hid_bus.h"
#include "platform/win32/sync_native.h"

#include <setupapi.h>
#include <cfgmgr32.h>
// mingw-w64's HID headers declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

namespace platform {
namespace {

GUID ToNative(const Guid& guid) {
    GUID native;
    native.Data1 = guid.data1;
    native.Data2 = guid.data2;
    native.Data3 = guid.data3;
    for (int i = 0; i < 8; ++i) native.Data4[i] = guid.data4[i];
    return native;
}

Guid FromNative(const GUID& native) {
    Guid guid;
    guid.data1 = native.Data1;
    guid.data2 = native.Data2;
    guid.data3 = native.Data3;
    for (int i = 0; i < 8; ++i) guid.data4[i] = native.Data4[i];
    return guid;
}

// An interface opened for overlapped I/O, so that a blocking read can be ended by an event. A
// read that is woken stays with the driver: it reads into the file's own buffer, and the next
// read waits for that one instead of starting another, so no report is lost.
class SystemHidFile : public HidFile {
public:
    SystemHidFile(HANDLE file, HANDLE writeDone, HANDLE readDone, HANDLE wake)
        : file_(file), writeDone_(writeDone), readDone_(readDone), wake_(wake) {}
    ~SystemHidFile() override {
        const win32::LastErrorKept kept;
        // Closing the handle cancels the read still with the driver; its buffer is ours until the
        // request has completed.
        ::CloseHandle(file_);
        if (readPending_) ::WaitForSingleObject(readDone_, kCancelledReadWaitMs);
        ::CloseHandle(writeDone_);
        ::CloseHandle(readDone_);
        ::CloseHandle(wake_);
    }

    Dword Write(const std::uint8_t* report, std::size_t length, Event* cancel) override {
        if (cancel != nullptr && cancel->IsSet()) return kErrorOperationAborted;
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeDone_;
        ::ResetEvent(writeDone_);
        if (!::WriteFile(file_, report, static_cast<DWORD>(length), nullptr, &overlapped)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) return error;
            const HANDLE handles[2] = {writeDone_,
                                       cancel != nullptr ? EventAccess::Native(*cancel) : nullptr};
            const DWORD woke =
                ::WaitForMultipleObjects(cancel != nullptr ? 2 : 1, handles, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                const DWORD failure = woke == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED
                                                                : ::GetLastError();
                // The report belongs to the driver until the cancelled request has completed.
                DWORD ignored = 0;
                ::CancelIo(file_);
                ::GetOverlappedResult(file_, &overlapped, &ignored, TRUE);
                return failure;
            }
        }
        DWORD transferred = 0;
        if (!::GetOverlappedResult(file_, &overlapped, &transferred, FALSE)) return ::GetLastError();
        return kErrorSuccess;
    }

    Dword Read(std::uint8_t* report, std::size_t length, std::size_t* got,
               Event* cancel) override {
        return ReadReport(report, length, got, cancel, false);
    }

    Dword ReadUnlessWoken(std::uint8_t* report, std::size_t length, std::size_t* got,
                          Event* cancel) override {
        return ReadReport(report, length, got, cancel, true);
    }

    void Wake() override { ::SetEvent(wake_); }

    bool GetReportLengths(ReportLengths* lengths) override {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!::HidD_GetPreparsedData(file_, &preparsed)) return false;
        HIDP_CAPS caps;
        const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
        ::HidD_FreePreparsedData(preparsed);
        if (status != HIDP_STATUS_SUCCESS) return false;
        lengths->input = caps.InputReportByteLength;
        lengths->output = caps.OutputReportByteLength;
        lengths->feature = caps.FeatureReportByteLength;
        return true;
    }

    Dword GetSerialNumber(std::u16string* serial) override {
        serial->clear();
        // Room for the longest serial a USB device can have and its terminator.
        wchar_t text[kMaxSerialNumber + 1] = {};
        if (!::HidD_GetSerialNumberString(file_, text, static_cast<ULONG>(sizeof text))) {
            const DWORD error = ::GetLastError();
            // A device without a serial string fails the request, with an error that depends on
            // the driver stack; only a removed device is told apart.
            return error == ERROR_DEVICE_NOT_CONNECTED ? kErrorDeviceNotConnected : kErrorNotFound;
        }
        std::size_t length = 0;
        while (length < kMaxSerialNumber && text[length] != L'\0') ++length;
        *serial = win32::FromWide(text, length);
        return serial->empty() ? kErrorNotFound : kErrorSuccess;
    }

private:
    // How long closing waits for a cancelled read to give its buffer back.
    static constexpr DWORD kCancelledReadWaitMs = 1000;

    Dword ReadReport(std::uint8_t* report, std::size_t length, std::size_t* got, Event* cancel,
                     bool wakeable) {
        if (got != nullptr) *got = 0;
        if (report == nullptr || length == 0) return kErrorInvalidParameter;
        if (cancel != nullptr && cancel->IsSet()) return kErrorOperationAborted;
        if (!readPending_) {
            // The buffer is made once, at the first read's length; a later, longer read gets at
            // most that much, as a read hands out one report at a time anyway.
            if (buffer_.empty()) buffer_.assign(length, 0);
            overlapped_ = OVERLAPPED{};
            overlapped_.hEvent = readDone_;
            ::ResetEvent(readDone_);
            if (!::ReadFile(file_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                            &overlapped_)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_IO_PENDING) return error;
            }
            readPending_ = true;
        }
        HANDLE handles[3] = {readDone_, nullptr, nullptr};
        DWORD count = 1;
        DWORD cancelled = WAIT_FAILED;
        DWORD woken = WAIT_FAILED;
        if (cancel != nullptr) {
            cancelled = WAIT_OBJECT_0 + count;
            handles[count++] = EventAccess::Native(*cancel);
        }
        if (wakeable) {
            woken = WAIT_OBJECT_0 + count;
            handles[count++] = wake_;
        }
        // The read's own completion comes first when several are signalled.
        const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (woke == woken) {
            ::ResetEvent(wake_);
            return kErrorIoPending;
        }
        if (woke != WAIT_OBJECT_0) {
            const DWORD failure = woke == cancelled ? ERROR_OPERATION_ABORTED : ::GetLastError();
            DWORD ignored = 0;
            ::CancelIo(file_);
            ::GetOverlappedResult(file_, &overlapped_, &ignored, TRUE);
            readPending_ = false;
            return failure;
        }
        readPending_ = false;
        DWORD transferred = 0;
        if (!::GetOverlappedResult(file_, &overlapped_, &transferred, FALSE)) return ::GetLastError();
        const std::size_t handed = std::min<std::size_t>(transferred, length);
        std::memcpy(report, buffer_.data(), handed);
        if (got != nullptr) *got = handed;
        return kErrorSuccess;
    }

    HANDLE file_;
    HANDLE writeDone_;
    HANDLE readDone_;
    HANDLE wake_;  // manual-reset: a wake stays until a woken read takes it
    std::vector<std::uint8_t> buffer_;
    OVERLAPPED overlapped_{};
    bool readPending_ = false;
};

InterfaceLookup ReadDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data) {
    InterfaceLookup lookup;
    DWORD required = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return lookup;
    // Storage aligned for the record's DWORD.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(set, data, detail, required, nullptr, nullptr))
        return lookup;
    const std::size_t maxChars =
        (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < maxChars && detail->DevicePath[length] != L'\0') ++length;
    lookup.detailRead = true;
    lookup.path = win32::FromWide(detail->DevicePath, length);
    return lookup;
}

// A SetupAPI set followed by the bus's devices as they were when the set was built. Member and
// device numbers of the bus continue after the system's last one.
class SystemDeviceSet : public DeviceInfoSet {
public:
    SystemDeviceSet(HDEVINFO set, std::vector<std::shared_ptr<VirtualHidDevice>> bus)
        : set_(set), bus_(std::move(bus)) {}
    ~SystemDeviceSet() override {
        const win32::LastErrorKept kept;
        ::SetupDiDestroyDeviceInfoList(set_);
    }

    InterfaceLookup EnumInterface(std::uint32_t member, const Guid& interfaceClass) override {
        GUID native = ToNative(interfaceClass);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (::SetupDiEnumDeviceInterfaces(set_, nullptr, &native, member, &data))
            return ReadDetail(set_, &data);
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_ITEMS) return {error, false, {}};
        const std::uint32_t busMember = member - SystemInterfaceCount(native);
        return BusInterface(busMember, 0, interfaceClass);
    }

    Dword EnumDevice(std::uint32_t index, Guid* setupClass) override {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (::SetupDiEnumDeviceInfo(set_, index, &info)) {
            *setupClass = FromNative(info.ClassGuid);
            return kErrorSuccess;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_ITEMS) return error;
        const std::uint32_t busDevice = index - SystemDeviceCount();
        if (busDevice >= bus_.size()) return kErrorNoMoreItems;
        // A bus device presents itself in the setup class equal to its interface class.
        *setupClass = bus_[busDevice]->InterfaceClass();
        return kErrorSuccess;
    }

    InterfaceLookup EnumDeviceInterface(std::uint32_t device, std::uint32_t member,
                                        const Guid& interfaceClass) override {
        const std::uint32_t systemDevices = SystemDeviceCount();
        if (device >= systemDevices)
            return BusInterface(device - systemDevices, member, interfaceClass);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!::SetupDiEnumDeviceInfo(set_, device, &info)) return {::GetLastError(), false, {}};
        GUID native = ToNative(interfaceClass);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiEnumDeviceInterfaces(set_, &info, &native, member, &data))
            return {::GetLastError(), false, {}};
        return ReadDetail(set_, &data);
    }

private:
    InterfaceLookup BusInterface(std::uint32_t device, std::uint32_t member,
                                 const Guid& interfaceClass) const {
        if (device >= bus_.size() || member != 0 || interfaceClass != bus_[device]->InterfaceClass())
            return {kErrorNoMoreItems, false, {}};
        return {kErrorSuccess, true, bus_[device]->InterfacePath()};
    }

    std::uint32_t SystemDeviceCount() {
        if (systemDevices_ < 0) {
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof info;
            std::uint32_t count = 0;
            while (::SetupDiEnumDeviceInfo(set_, count, &info)) ++count;
            systemDevices_ = count;
        }
        return static_cast<std::uint32_t>(systemDevices_);
    }

    std::uint32_t SystemInterfaceCount(GUID& interfaceClass) {
        const Guid key = FromNative(interfaceClass);
        for (const auto& known : interfaceCounts_)
            if (known.first == key) return known.second;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::uint32_t count = 0;
        while (::SetupDiEnumDeviceInterfaces(set_, nullptr, &interfaceClass, count, &data)) ++count;
        interfaceCounts_.emplace_back(key, count);
        return count;
    }

    HDEVINFO set_;
    std::vector<std::shared_ptr<VirtualHidDevice>> bus_;
    long long systemDevices_ = -1;
    std::vector<std::pair<Guid, std::uint32_t>> interfaceCounts_;
};

std::unique_ptr<DeviceInfoSet> MakeSet(const GUID* interfaceClass, DWORD flags,
                                       std::vector<std::shared_ptr<VirtualHidDevice>> bus,
                                       Dword* error) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = ::GetLastError();
        return nullptr;
    }
    if (error != nullptr) *error = kErrorSuccess;
    return std::make_unique<SystemDeviceSet>(set, std::move(bus));
}

}  // namespace

namespace {

// A device instance id's text ("USB\\VID_20B1&PID_2027\\5&2c1f&0&4").
std::wstring InstanceIdOf(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return id;
}

// The USB device itself, not one of its interfaces (a composite device's "&MI_" children).
bool IsUsbDevice(const std::wstring& id) {
    return id.rfind(L"USB\\", 0) == 0 && id.find(L"&MI_") == std::wstring::npos;
}

// The location of the USB device an interface belongs to ("Port_#0004.Hub_#0002"), found by
// walking up from the interface's device node; empty when it is not on USB.
std::u16string UsbLocationOf(const std::wstring& path) {
    const HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string location;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD required = 0;
    bool found = false;
    if (::SetupDiOpenDeviceInterfaceW(set, path.c_str(), 0, &data)) {
        // The device node comes with the detail record, which is read whole for it.
        ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        found = required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) &&
                ::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &info);
    }
    if (found) {
        // HID interface, its USB interface (composite devices), the USB device: a few levels.
        DEVINST node = info.DevInst;
        for (int level = 0; level < 4 && node != 0; ++level) {
            DEVINST parent = 0;
            if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
            node = parent;
            if (!IsUsbDevice(InstanceIdOf(node))) continue;
            wchar_t text[MAX_PATH] = {};
            ULONG size = sizeof text - sizeof(wchar_t);
            if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_INFORMATION, nullptr, text,
                                                    &size, 0) == CR_SUCCESS) {
                std::size_t length = 0;
                while (length < MAX_PATH - 1 && text[length] != L'\0') ++length;
                location = win32::FromWide(text, length);
            }
            break;
        }
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return location;
}

}  // namespace

Dword DescribeHidInterface(std::u16string_view path, InterfaceIdentity* identity) {
    *identity = {};
    if (hid_bus::Describe(path, identity)) return kErrorSuccess;
    const std::wstring wide = win32::ToWide(path);
    // No access asked for: the system then checks no sharing, so an interface that another
    // program (or this one) holds exclusively still answers, as it does for HID enumerators.
    const HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kErrorFileNotFound;
    wchar_t text[kMaxSerialNumber + 1] = {};
    if (::HidD_GetSerialNumberString(file, text, static_cast<ULONG>(sizeof text))) {
        std::size_t length = 0;
        while (length < kMaxSerialNumber && text[length] != L'\0') ++length;
        identity->serialNumber = win32::FromWide(text, length);
    }
    ::CloseHandle(file);
    identity->usbPort = UsbLocationOf(wide);
    return kErrorSuccess;
}

std::unique_ptr<HidFile> OpenHidFile(std::u16string_view path, Dword* error) {
    Dword ignored;
    if (error == nullptr) error = &ignored;
    if (auto file = hid_bus::Open(path, error)) return file;
    if (*error != kErrorFileNotFound) return nullptr;  // a bus device of that path refused
    // Exclusive (no sharing): a second opener gets ERROR_SHARING_VIOLATION.
    const HANDLE file =
        ::CreateFileW(win32::ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = ::GetLastError();
        return nullptr;
    }
    HANDLE events[3] = {};  // write done, read done, wake
    for (HANDLE& event : events) {
        event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event != nullptr) continue;
        *error = ::GetLastError();
        for (HANDLE made : events)
            if (made != nullptr) ::CloseHandle(made);
        ::CloseHandle(file);
        return nullptr;
    }
    *error = kErrorSuccess;
    return std::make_unique<SystemHidFile>(file, events[0], events[1], events[2]);
}

// Windows does not say which process holds a device: only that the exclusive open is refused.
InterfaceUse HidInterfaceUse(std::u16string_view path, std::string* holder) {
    holder->clear();
    InterfaceIdentity ownBus;
    if (hid_bus::Describe(path, &ownBus)) return InterfaceUse::kUnknown;
    Dword error = kErrorSuccess;
    if (OpenHidFile(path, &error) != nullptr) return InterfaceUse::kFree;
    return error == kErrorSharingViolation ? InterfaceUse::kHeld : InterfaceUse::kUnknown;
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::PresentInterfaces(const Guid& interfaceClass,
                                                                Dword* error) {
    const GUID native = ToNative(interfaceClass);
    return MakeSet(&native, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, hid_bus::DevicesOfClass(interfaceClass),
                   error);
}

std::unique_ptr<DeviceInfoSet> DeviceInfoSet::AllPresentDevices(Dword* error) {
    return MakeSet(nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES, hid_bus::Devices(), error);
}

}  // namespace platform
