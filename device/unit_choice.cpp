// Choosing one unit of a station: each entry of the enumeration identified without opening it
// (@504), and the connection made to the entry of the unit asked for. In a file of its own: the
// import is linked only into the programs that choose a unit (trevalon-cal), not into the dialog.
#include <cstring>
#include <memory>

#include "device/call_scope.h"
#include "device/daq_device.h"
#include "device/tessel_calls.h"
#include "device/tessel_imports.h"
#include "platform/utf16.h"

namespace brindle {
namespace tessel_calls {

bool GetUSBHIDDeviceIdentity(const DeviceTableEntry& entry, UnitIdentity* identity) {
    TellCall("GetUSBHIDDeviceIdentity");
    UnitIdentityRecord record;
    std::memset(&record, 0, sizeof record);
    if (::GetUSBHIDDeviceIdentity(&entry, &record) != 1) return false;
    identity->serialNumber = platform::Utf16ToUtf8(BoundedText(record.serialNumber, UnitIdentityRecord::kTextLength));
    identity->usbPort = platform::Utf16ToUtf8(BoundedText(record.usbPort, UnitIdentityRecord::kTextLength));
    return true;
}

}  // namespace tessel_calls

namespace {

// The first entry whose unit has this serial number; -1 when none has.
std::int32_t EntryOfUnit(const DeviceTable& table, std::int32_t count, const std::string& serialNumber) {
    const std::int32_t listed = count < static_cast<std::int32_t>(kDeviceTableCapacity)
                                    ? count
                                    : static_cast<std::int32_t>(kDeviceTableCapacity);
    for (std::int32_t i = 0; i < listed; ++i) {
        tessel_calls::UnitIdentity identity;
        if (tessel_calls::GetUSBHIDDeviceIdentity(table.entries[i], &identity) &&
            identity.serialNumber == serialNumber)
            return i;
    }
    return -1;
}

}  // namespace

std::vector<AttachedUnit> ListAttachedUnits() {
    // The table is large (268 KB): not on the stack.
    const auto table = std::make_unique<DeviceTable>();
    std::memset(table.get(), 0, sizeof *table);
    const std::int32_t count = tessel_calls::EnumUSBHIDDevices(CDaqDevice::kVendorId, CDaqDevice::kProductId, *table);
    std::vector<AttachedUnit> units;
    for (std::int32_t i = 0; i < count && i < static_cast<std::int32_t>(kDeviceTableCapacity); ++i) {
        tessel_calls::UnitIdentity identity;
        if (!tessel_calls::GetUSBHIDDeviceIdentity(table->entries[i], &identity)) continue;
        units.push_back({BoundedText(table->entries[i].path, kDevicePathLength), identity.serialNumber,
                         identity.usbPort});
    }
    return units;
}

void CDaqDevice::ChooseUnit(const std::string& serialNumber) {
    m_chooseEntry = [serialNumber](const DeviceTable& table, std::int32_t count) {
        return EntryOfUnit(table, count, serialNumber);
    };
}

std::string CDaqDevice::UsbPort() {
    CallScope scope(*this);
    tessel_calls::UnitIdentity identity;
    if (!m_bConnected || !tessel_calls::GetUSBHIDDeviceIdentity(m_devices.entries[m_nOpenEntry], &identity)) return {};
    return identity.usbPort;
}

}  // namespace brindle
