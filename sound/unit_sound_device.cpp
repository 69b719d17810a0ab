/*
 * Pairs a unit with its sound device by comparing USB port names across the shared port's device
 * table, and tells whether the listed drivers give such names at all.
 */
#include "sound/unit_sound_device.h"

#include "sound/sound_port.h"

namespace sound {

std::int32_t FindUnitSoundDevice(const std::string& serialNumber, const std::string& usbPort,
                                 std::string* failure) {
    std::int32_t found = -1;
    // An empty port must not reach the loop, where it would equal the empty port of drivers that
    // tell none.
    TASIOSoundPort* port = usbPort.empty() ? nullptr : GetAsioPort();
    const int count = port != nullptr ? port->GetDeviceCount() : 0;
    for (int i = 0; i < count; ++i) {
        const TAsioDevice& device = port->Device(i);
        // A driver's pair entries follow its first; the first stands for the driver.
        if (device.firstChannel != 0 || port->DriverPort(i) != usbPort) continue;
        if (device.valid && device.inputChannels > 0) return i;
        // The fallback: with entry 2 unanswered and entry 5 usable on this port, 5 is returned;
        // with 2 alone, 2 is.
        if (found < 0) found = i;
    }
    if (found < 0 && failure != nullptr) *failure = "no sound device of unit " + serialNumber;
    return found;
}

bool AnySoundDeviceTellsItsPort() {
    TASIOSoundPort* port = GetAsioPort();
    const int count = port != nullptr ? port->GetDeviceCount() : 0;
    for (int i = 0; i < count; ++i)
        if (!port->DriverPort(i).empty()) return true;
    return false;
}

}  // namespace sound
