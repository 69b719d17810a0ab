#include "device/daq_device.h"

#include <cstring>

#include "device/call_scope.h"
#include "device/tessel_calls.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errors.h"

namespace brindle {

CDaqDevice::CDaqDevice() {
    std::memset(&m_devices, 0, sizeof m_devices);
    m_lastRange.rangeCode = pin_word::kNoRangeCode;
}

CDaqDevice::~CDaqDevice() {
    // Nothing reconnects any more, whatever a message box dispatches meanwhile.
    m_bClosing = true;
    ++m_nCallDepth;
    if (m_lastRange.suspendOnExit == 1 && tessel_calls::IsDeviceInitialized()) {
        platform::DebugOutputA("Calling SuspendDevice()\n");
        tessel_calls::SuspendDevice();
        tessel_calls::BootDevice(1);
        platform::Sleep(kBootPauseMs);
    }
    if (m_bConnected && m_nDevices > 0) tessel_calls::DestroyHIDUSBPacket();
}

void CDaqDevice::Connect() {
    CallScope scope(*this);
    if (m_bConnected) return;
    m_nDevices = tessel_calls::EnumUSBHIDDevices(kVendorId, kProductId, m_devices);
    if (m_nDevices <= 0) {
        std::memset(&m_devices, 0, sizeof m_devices);
        m_nDevices = 0;
        m_bConnected = false;
        return;
    }
    m_nOpenEntry = m_chooseEntry ? m_chooseEntry(m_devices, m_nDevices) : 0;
    if (m_nOpenEntry < 0 || m_nOpenEntry >= m_nDevices ||
        m_nOpenEntry >= static_cast<std::int32_t>(kDeviceTableCapacity)) {
        // The chosen unit is not attached: no other unit is ever taken for it.
        std::memset(&m_devices, 0, sizeof m_devices);
        m_nDevices = 0;
        m_nOpenEntry = 0;
        return;
    }
    tessel_calls::InitializeHIDUSBPacket(m_devices.entries[m_nOpenEntry]);
    m_bConnected = true;
    std::uint8_t product[kProductRecordSize] = {};
    tessel_calls::GetProductNameStruct(product);
    if (!m_bBooted) BootIfNeeded();
}

void CDaqDevice::Reconnect() {
    // Inside another operation (a library box dispatched the device change): later.
    if (m_nCallDepth > 0) {
        if (!m_bClosing) m_bReconnectDeferred = true;
        return;
    }
    CallScope scope(*this);
    CloseAndConnect();
}

// Once per program run, at the first connection: a device whose firmware does not run is booted;
// it leaves the bus and returns, so the connection is made again either way.
void CDaqDevice::BootIfNeeded() {
    m_bBooted = false;
    if (!tessel_calls::IsDeviceInitialized()) {
        platform::DebugOutputA("AfxBootDevice Starting\n");
        tessel_calls::BootDevice(0);
        platform::DebugOutputA("AfxBootDevice Completed\n");
        platform::Sleep(kBootPauseMs);
    }
    m_bBooted = true;
    CloseAndConnect();
}

void CDaqDevice::CloseAndConnect() {
    Close();
    Connect();
}

void CDaqDevice::Close() {
    if (!m_bConnected) return;
    if (m_nDevices > 0) tessel_calls::DestroyHIDUSBPacket();
    std::memset(&m_devices, 0, sizeof m_devices);
    m_nDevices = 0;
    m_nOpenEntry = 0;
    m_bConnected = false;
    // The next device may be another one, with its own pins: the next request must reach it. The
    // shutdown wish stays.
    m_lastRange.rangeCode = pin_word::kNoRangeCode;
}

std::string CDaqDevice::ProductName() {
    CallScope scope(*this);
    if (!m_bConnected) return {};
    std::uint8_t product[kProductRecordSize] = {};
    tessel_calls::GetProductNameStruct(product);
    const char* name = reinterpret_cast<const char*>(product + kProductNameOffset);
    std::size_t length = 0;
    while (length < kProductRecordSize - kProductNameOffset && name[length] != '\0') ++length;
    return std::string(name, length);
}

bool CDaqDevice::FirmwareRuns() {
    CallScope scope(*this);
    return m_bConnected && tessel_calls::IsDeviceInitialized();
}

std::u16string CDaqDevice::InterfacePath() const {
    if (!m_bConnected) return {};
    const char16_t* path = m_devices.entries[m_nOpenEntry].path;
    std::size_t length = 0;
    while (length < kDevicePathLength && path[length] != u'\0') ++length;
    return std::u16string(path, length);
}

void CDaqDevice::RunDeferredReconnect() {
    while (m_bReconnectDeferred && !m_bClosing) {
        m_bReconnectDeferred = false;
        CallScope scope(*this);
        CloseAndConnect();
    }
}

}  // namespace brindle
