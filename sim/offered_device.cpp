// The simulated Trevalon-200 as the library offers it to programs without the hardware: this file
// is linked into the library, which plugs the device when a program switches it on (TESSEL_SIMULATE).
//
// With TESSEL_SIMULATE_STATE set to a file path as well, the simulated device's calibration memory
// and flash last across runs: they are loaded from that file when the device is plugged in and
// saved to it (a new file renamed over the old one) after every write (sim/state_keeper.h).
//
// TESSEL_SIMULATE_SERIAL, when set, is the simulated device's USB serial number (set but empty: it
// has none); otherwise it reports kDefaultSerialNumber, "SIM0000001".
#include <string>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/hid_bus.h"
#include "platform/utf16.h"
#include "sim/simulated_product.h"
#include "sim/state_keeper.h"

namespace sim {
namespace {

constexpr const char* kStateVariable = "TESSEL_SIMULATE_STATE";
constexpr const char* kSerialVariable = "TESSEL_SIMULATE_SERIAL";

std::u16string SerialNumberAsked() {
    const auto serial = platform::GetEnvironmentVariable(kSerialVariable);
    return serial ? platform::Utf8ToUtf16(*serial) : std::u16string(kDefaultSerialNumber);
}

// Plugged once per process by the library: the device and its state keeper live as long as the
// process, as handles and the poll thread may use them until the end.
void PlugOfferedTrevalon200() {
    static SimulatedProduct* const product = new SimulatedProduct(MakeSimulatedProduct(SerialNumberAsked()));
    Trevalon200* const simulated = product->trevalon.get();
    if (const auto path = platform::GetEnvironmentVariable(kStateVariable); path && !path->empty()) {
        static StateKeeper* const keeper = new StateKeeper(*path);
        keeper->Attach(*simulated);
    }
    simulated->device->Plug();
    platform::DebugOutput(u"Tessel: simulated Trevalon-200 plugged in (TESSEL_SIMULATE).\n");
}

[[maybe_unused]] const bool kOffered = (platform::hid_bus::Offer(&PlugOfferedTrevalon200), true);

}  // namespace
}  // namespace sim
