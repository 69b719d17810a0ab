// GUIDs of device interface classes.
#include <cstring>

#include "platform/hid.h"

namespace platform {

bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// A constant of the HID class driver; the same value HidD_GetHidGuid gives on every Windows.
Guid HidInterfaceClass() {
    return Guid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}

}  // namespace platform
