#include "tessel/simulated_device.h"

#include <mutex>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "sim/dsp_module.h"
#include "sim/state_keeper.h"
#include "sim/trevalon200.h"

namespace tessel {

namespace {

// The DSP module sits on a chip select of its own, its busy line on GPIO input bit 1.
constexpr std::uint16_t kModuleTarget = 3;
constexpr std::uint16_t kModuleBusyMask = 0x0002;
// Upload packets (27 + 262 bytes) and echoes need an output report longer than the shortest the
// device may have.
constexpr std::uint32_t kSimulatedOutputLength = 512;

sim::DeviceOptions SimulatedDeviceOptions() {
    sim::DeviceOptions options;
    options.outputLength = kSimulatedOutputLength;
    return options;
}

}  // namespace

void PlugSimulatedDeviceIfAsked() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!platform::GetEnvironmentVariable(kSimulateVariable)) return;
        // Lives as long as the process: handles and the poll thread may use it until the end.
        static sim::Trevalon200* const simulated = new sim::Trevalon200(SimulatedDeviceOptions());
        static const std::shared_ptr<sim::DspModule> module =
            sim::DspModule::Attach(*simulated, kModuleTarget, kModuleBusyMask);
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
