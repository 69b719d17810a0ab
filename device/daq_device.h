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

#include "device/device_table.h"
#include "device/range_request.h"
#include "product/product.h"

namespace brindle {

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
    bool m_bConnected = false;
    bool m_bBooted = false;
    RangeRequest m_lastRange;

    // Re-entry from the library's message boxes.
    int m_nCallDepth = 0;
    bool m_bReconnectDeferred = false;
    bool m_bClosing = false;
};

}  // namespace brindle
