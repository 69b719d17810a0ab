#include "tessel/simulated_device.h"

#include <mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "sim/simulated_product.h"
#include "sim/state_keeper.h"

namespace tessel {

namespace {

std::u16string SimulatedSerialNumber() {
    const auto serial = platform::GetEnvironmentVariable(kSimulateSerialVariable);
    return serial ? platform::Utf8ToUtf16(*serial) : std::u16string(sim::kDefaultSerialNumber);
}

}  // namespace

void PlugSimulatedDeviceIfAsked() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!platform::GetEnvironmentVariable(kSimulateVariable)) return;
        // The simulated device's threads run until the process ends: the library must stay.
        platform::KeepModuleLoaded();
        // Lives as long as the process: handles and the poll thread may use it until the end.
        static sim::SimulatedProduct* const product =
            new sim::SimulatedProduct(sim::MakeSimulatedProduct(SimulatedSerialNumber()));
        sim::Trevalon200* const simulated = product->trevalon.get();
        // Memory that lasts: the calibration memory and the flash kept in a file across runs.
        if (const auto path = platform::GetEnvironmentVariable(kSimulateStateVariable); path && !path->empty()) {
            static sim::StateKeeper* const keeper = new sim::StateKeeper(*path);
            keeper->Attach(*simulated);
        }
        simulated->device->Plug();
        platform::DebugOutput(u"Tessel: simulated Trevalon-200 plugged in (TESSEL_SIMULATE).\n");
    });
}

}  // namespace tessel
