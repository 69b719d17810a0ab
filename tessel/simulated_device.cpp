#include "tessel/simulated_device.h"

#include <mutex>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/hid_bus.h"
#include "platform/process.h"

namespace tessel {

void PlugSimulatedDeviceIfAsked() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!platform::GetEnvironmentVariable(kSimulateVariable)) return;
        // The simulated device's threads run until the process ends: the library must stay.
        platform::KeepModuleLoaded();
        if (!platform::hid_bus::PlugOffered())
            platform::DebugOutput(u"Tessel: TESSEL_SIMULATE is set, but this build carries no simulated device.\n");
    });
}

}  // namespace tessel
