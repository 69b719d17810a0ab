// tessel-example: lists the Trevalon-200's HID control interfaces, connects to the first one,
// prints the product name and whether the firmware runs, and closes.
//
//   tessel-example             use the devices present
//   tessel-example --simulate  plug the simulated Trevalon-200 into the library first
//
// It uses only the library's exported interface (plus the simulator when asked).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/utf16.h"
#include "sim/trevalon_device.h"
#include "tessel/tessel.h"

namespace {

constexpr uint32_t kTableCapacity = 256;
constexpr uint32_t kReadyWaitMs = 2000;

std::string Text(const char16_t* text) { return platform::Utf16ToUtf8(text); }

void PrintLastError(const char* what) {
    std::printf("%s failed (last error %u)\n", what, static_cast<unsigned>(TesselGetLastError()));
}

// The poll thread needs a moment to read the report sizes; until then operations report no
// connection (last error 6).
bool WaitUntilReady() {
    const uint32_t start = platform::GetTickCount();
    while (platform::GetTickCount() - start < kReadyWaitMs) {
        IsDeviceInitialized();
        if (TesselGetLastError() == 0) return true;
        platform::Sleep(10);
    }
    return false;
}

int Run() {
    std::vector<HIDDeviceEntry> table(kTableCapacity);
    const uint32_t found =
        EnumUSBHIDDevices(TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID, table.data(), kTableCapacity);
    std::printf("Interfaces of %04X:%04X found: %u\n", TESSEL_VENDOR_ID, TESSEL_PRODUCT_ID,
                static_cast<unsigned>(found));
    for (uint32_t i = 0; i < found && i < kTableCapacity; ++i) {
        uint16_t vid = 0, pid = 0, mi = 0;
        const char16_t* instance = ParseDeviceName(table[i].path, &vid, &pid, &mi);
        std::printf("  [%u] interface %u, mi_%02X, instance %s\n      %s\n",
                    static_cast<unsigned>(table[i].matchIndex),
                    static_cast<unsigned>(table[i].interfaceIndex), mi,
                    instance != nullptr ? Text(instance).c_str() : "(none)",
                    Text(table[i].path).c_str());
    }
    if (found == 0) {
        std::printf("No Trevalon-200 found.\n");
        return 1;
    }
    if (!InitializeHIDUSBPacket(&table[0])) {
        PrintLastError("Opening the connection");
        return 1;
    }
    std::printf("Connected: %s\n", IsOnline() ? "online" : "offline");
    int result = 0;
    if (!WaitUntilReady()) {
        PrintLastError("Waiting for the poll thread");
        result = 1;
    } else {
        uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
        GetProductNameStruct(record);
        char name[TESSEL_PRODUCT_NAME_RECORD_SIZE - TESSEL_PRODUCT_NAME_OFFSET + 1] = {};
        std::memcpy(name, record + TESSEL_PRODUCT_NAME_OFFSET, sizeof name - 1);
        std::printf("Product name: %s\n", name[0] != 0 ? name : "(no answer)");
        std::printf("Firmware running: %s\n", IsDeviceInitialized() ? "yes" : "no");
    }
    DestroyHIDUSBPacket();
    std::printf("Closed.\n");
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const bool simulate = argc > 1 && std::strcmp(argv[1], "--simulate") == 0;
    std::shared_ptr<sim::TrevalonDevice> device;
    if (simulate) {
        device = std::make_shared<sim::TrevalonDevice>();
        TesselPlugVirtualDevice(static_cast<platform::VirtualHidDevice*>(device.get()));
        std::printf("Simulated Trevalon-200 plugged in.\n");
    }
    const int result = Run();
    if (device) TesselUnplugVirtualDevice(static_cast<platform::VirtualHidDevice*>(device.get()));
    return result;
}
