/*
 * Forwards calls to the library exports of the same names, telling the observer first, so a call
 * that then fails or blocks has already been reported. The one state kept here is the observer
 * slot, which its mutex guards because calls and a change of observer may come from different
 * threads. Non-zero answers become true, while the results of opening, closing and writing the pin
 * word are dropped: callers learn the outcome by asking, for instance through IsOnline.
 */
#include "device/tessel_calls.h"

#include <cstdio>
#include <mutex>

#include "device/tessel_imports.h"

namespace brindle {
namespace {

struct ObserverSlot {
    std::mutex mutex;
    TesselCallObserver observer;
};

// The slot is built on first use, which the language makes thread-safe, so a call made during
// static initialisation finds it ready.
ObserverSlot& Slot() {
    static ObserverSlot slot;
    return slot;
}

// Builds the text only when someone listens.
template <typename Describe>
void Tell(Describe describe) {
    TesselCallObserver observer;
    {
        // The observer is copied under the lock and run after its release, so it may itself
        // replace the observer without deadlocking. A call already past the copy still reaches the
        // old one.
        ObserverSlot& slot = Slot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        observer = slot.observer;
    }
    if (observer) observer(describe());
}

}  // namespace

std::u16string BoundedText(const char16_t* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length] != u'\0') ++length;
    return std::u16string(text, length);
}

void TellCall(const char* name) {
    Tell([name] { return std::string(name); });
}

namespace {

std::string WithHex(const char* name, const std::uint8_t* bytes, std::uint32_t count) {
    std::string text = name;
    text += '(';
    // A null bytes pointer gives empty parentheses whatever the count; the single byte 06 gives
    // "WriteSPIEx(06)".
    for (std::uint32_t i = 0; bytes != nullptr && i < count; ++i) {
        // Room for the longest piece: a space, two digits and the terminator.
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += hex;
    }
    return text + ')';
}

}  // namespace

void SetTesselCallObserver(TesselCallObserver observer) {
    ObserverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.observer = std::move(observer);
}

namespace tessel_calls {

std::int32_t EnumUSBHIDDevices(std::uint16_t vendorId, std::uint16_t productId, DeviceTable& table) {
    Tell([] { return std::string("EnumUSBHIDDevices"); });
    // The count can exceed kDeviceTableCapacity, as only the listing is capped; callers must clamp
    // it before indexing entries.
    return static_cast<std::int32_t>(
        ::EnumUSBHIDDevices(vendorId, productId, table.entries, kDeviceTableCapacity));
}

void InitializeHIDUSBPacket(const DeviceTableEntry& entry) {
    Tell([] { return std::string("InitializeHIDUSBPacket"); });
    ::InitializeHIDUSBPacket(&entry);
}

void DestroyHIDUSBPacket() {
    Tell([] { return std::string("DestroyHIDUSBPacket"); });
    ::DestroyHIDUSBPacket();
}

bool IsOnline() {
    Tell([] { return std::string("IsOnline"); });
    return ::IsOnline() != 0;
}

void GetProductNameStruct(std::uint8_t* record) {
    Tell([] { return std::string("GetProductNameStruct"); });
    ::GetProductNameStruct(record);
}

bool IsDeviceInitialized() {
    Tell([] { return std::string("IsDeviceInitialized"); });
    return ::IsDeviceInitialized() != 0;
}

void BootDevice(std::int32_t mode) {
    Tell([mode] { return "BootDevice(" + std::to_string(mode) + ")"; });
    ::BootDevice(mode);
}

void SuspendDevice() {
    Tell([] { return std::string("SuspendDevice"); });
    ::SuspendDevice();
}

std::uint16_t GetPIN() {
    Tell([] { return std::string("GetPIN"); });
    return ::GetPIN();
}

void SetPIN(std::uint32_t mask, std::uint16_t word) {
    Tell([word] {
        char text[16];
        std::snprintf(text, sizeof text, "SetPIN(%04X)", word);
        return std::string(text);
    });
    ::SetPIN(mask, word);
}

bool WriteSPIEx(std::uint16_t target, std::uint16_t gpioMask, std::int32_t controlFlag,
                std::uint16_t spiParamA, std::uint16_t spiParamB, const std::uint8_t* txData,
                std::uint32_t txLength, std::uint8_t* rxData, std::uint32_t rxLength) {
    Tell([&] { return WithHex("WriteSPIEx", txData, txLength); });
    return ::WriteSPIEx(target, gpioMask, controlFlag, spiParamA, spiParamB, txData, txLength,
                        rxData, rxLength) != 0;
}

}  // namespace tessel_calls
}  // namespace brindle
