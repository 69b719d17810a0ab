// CDaqDevice: the calibration program's side of the Trevalon-200's control link. It finds the
// device's HID control interface through the Tessel library, opens it, makes sure once per program
// run that the device's firmware runs, closes and reopens the link on every device change, and at
// the end closes it. On top it selects the input range through the pin word and keeps the two DC
// offsets in the device's SPI memory.
//
// User-interface thread only. The library's error boxes dispatch window messages, so a device
// change can arrive while a library call runs; such a reconnect waits until that call is done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_table.h"
#include "device/range_request.h"
#include "product/product.h"

namespace brindle {

// One unit attached now, as an entry of the enumeration names it, identified without opening it.
struct AttachedUnit {
    std::u16string path;       // the control interface's path
    std::string serialNumber;  // its USB serial number ("" when it has none)
    std::string usbPort;       // the USB port it is plugged into ("" when not known)
};

// The units attached now, in the enumeration's order; a unit whose identity cannot be read (it
// left meanwhile) is left out. In a file of its own (unit_choice.cpp): a program that never
// chooses a unit does not import the identity's export.
std::vector<AttachedUnit> ListAttachedUnits();

class CDaqDevice {
public:
    static constexpr std::uint16_t kVendorId = product::kUsbVendorId;
    static constexpr std::uint16_t kProductId = product::kUsbProductId;
    // The pause after a boot, in which the device leaves the bus and returns with its firmware.
    static constexpr std::uint32_t kBootPauseMs = 1500;
    // Between the two offset writes.
    static constexpr std::uint32_t kOffsetWritePauseMs = 2000;
    // How long a write may keep the memory busy before the write counts as failed.
    static constexpr std::uint32_t kWriteCycleLimitMs = 1000;
    static constexpr std::size_t kProductRecordSize = 188;
    // Where the product record holds the product name (zero-terminated 8-bit text).
    static constexpr std::size_t kProductNameOffset = 16;

    CDaqDevice();
    ~CDaqDevice();
    CDaqDevice(const CDaqDevice&) = delete;
    CDaqDevice& operator=(const CDaqDevice&) = delete;

    // Opens the connection if it is not open (and runs the boot check at the first success).
    void Connect();
    // Closes the connection if it is open, then opens it again. Called for every device change.
    void Reconnect();

    // Writes and verifies the pin word for the request; true when the device holds it.
    bool SelectInputRange(const RangeRequest& request);

    // The stored offset of channel 0 or 1, or 0 (nothing valid stored, no device, other channel).
    std::int32_t ReadOffset(std::int32_t channel);
    // Stores both offsets (out-of-range values as 0); true only when both words were written and
    // read back. betweenWords, when given, runs after the left word's write and before the pause.
    bool SaveOffsets(std::int32_t left, std::int32_t right,
                     const std::function<void()>& betweenWords = {});
    // One word of the SPI memory.
    bool ReadSpiWord(std::uint8_t address, std::int32_t* value);
    bool WriteSpiWord(std::uint8_t address, std::int32_t value);

    // What the device says about itself, for the command-line program: the product name from its
    // product record (empty when none came), whether its firmware runs, and the interface the
    // connection was opened on (empty when not connected).
    std::string ProductName();
    bool FirmwareRuns();
    std::u16string InterfacePath() const;
    // The unit's USB serial number (empty when it has none or there is no connection).
    std::string SerialNumber();

    // From now on the connection is made only to the unit with this USB serial number: Connect
    // opens that unit's entry, and without such a unit attached there is no connection. Without a
    // choice Connect takes the first entry, as the dialog does. (unit_choice.cpp)
    void ChooseUnit(const std::string& serialNumber);
    // The USB port of the connection's unit, by which its sound device is paired ("" when not
    // connected or the system does not say). (unit_choice.cpp)
    std::string UsbPort();

    // State, for the dialog and tests.
    bool IsConnected() const { return m_bConnected; }
    bool IsBooted() const { return m_bBooted; }
    std::int32_t DeviceCount() const { return m_nDevices; }
    const RangeRequest& LastRange() const { return m_lastRange; }

private:
    class CallScope;

    void BootIfNeeded();
    void CloseAndConnect();
    void Close();
    void RunDeferredReconnect();
    bool ReadPinWord(std::uint16_t* word);
    bool WaitWhileWriting();

    DeviceTable m_devices;
    std::int32_t m_nDevices = 0;
    // The entry the connection is open on, and how it is chosen (none: the first).
    std::int32_t m_nOpenEntry = 0;
    std::function<std::int32_t(const DeviceTable& table, std::int32_t count)> m_chooseEntry;
    bool m_bConnected = false;
    bool m_bBooted = false;
    RangeRequest m_lastRange;

    // Re-entry from the library's message boxes.
    int m_nCallDepth = 0;
    bool m_bReconnectDeferred = false;
    bool m_bClosing = false;
};

}  // namespace brindle
