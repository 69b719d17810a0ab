#include "tessel/simulated_device.h"

#include <mutex>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "sim/trevalon200.h"

namespace tessel {

void PlugSimulatedDeviceIfAsked() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!platform::GetEnvironmentVariable(kSimulateVariable)) return;
        // Lives as long as the process: handles and the poll thread may use it until the end.
        static sim::Trevalon200* const simulated = new sim::Trevalon200();
        simulated->device->Plug();
        platform::DebugOutput(u"Tessel: simulated Trevalon-200 plugged in (TESSEL_SIMULATE).\n");
    });
}

}  // namespace tessel
