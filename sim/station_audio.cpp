// The simulated station's audio drivers, apart from the station's units so that the library, which
// links those, carries no audio driver.
#include <cstdio>
#include <string>

#include "platform/utf16.h"
#include "sim/audio_driver.h"
#include "sim/station.h"

namespace sim {

void RegisterStationAudioDrivers(const std::vector<StationUnit>& units) {
    for (const StationUnit& unit : units) {
        AudioDriverOptions options;
        if (unit.number > 1) {
            options.name = "XMOS USB Audio 2.0 (simulated Trevalon-200, unit " + std::to_string(unit.number) + ")";
            char classId[64];
            std::snprintf(classId, sizeof classId, "{6E0F6A51-2B1D-4C8E-9A57-3D2C1B0A71%02X}", unit.number);
            options.classId = classId;
        }
        options.usbPort = platform::Utf16ToUtf8(unit.usbPort);
        options.signals = {UnitSignal(unit.number, 0), UnitSignal(unit.number, 1)};
        RegisterSimulatedAudioDriver(options);
    }
}

}  // namespace sim
