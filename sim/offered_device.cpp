// The simulated Trevalon-200 as the library offers it to programs without the hardware: this file
// is linked into the library, which plugs the device when a program switches it on (TESSEL_SIMULATE).
//
// With TESSEL_SIMULATE_STATE set to a file path as well, the simulated device's calibration memory
// and flash last across runs: they are loaded from that file when the device is plugged in and
// saved to it (a new file renamed over the old one) after every write (sim/state_keeper.h).
//
// TESSEL_SIMULATE_SERIAL, when set, is the simulated device's USB serial number (set but empty: it
// has none); otherwise it reports kDefaultSerialNumber, "SIM0000001".
//
// TESSEL_SIMULATE_UNITS makes it a station of several units, and TESSEL_SIMULATE_UNPLUGGED lets a
// test unplug and replug them from outside (sim/station.h).
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/hid_bus.h"
#include "platform/sync.h"
#include "platform/utf16.h"
#include "sim/simulated_product.h"
#include "sim/state_keeper.h"
#include "sim/station.h"

namespace sim {
namespace {

struct OfferedUnit {
    std::u16string serialNumber;
    SimulatedProduct product;
    std::unique_ptr<StateKeeper> keeper;
    bool plugged = false;
};

// The units as the unplug file last said: each plugged unless the file lists it.
void FollowUnpluggedFile(const std::string& path, std::vector<OfferedUnit>& units) {
    std::vector<std::uint8_t> bytes;
    const platform::FileResult read = platform::ReadRegularFile(path, kMaxUnpluggedFileBytes, &bytes);
    // A file that cannot be read as a list keeps the units as they are.
    if (!read.ok() && read.status != platform::FileStatus::kMissing) return;
    const std::set<std::u16string> unplugged = ListedSerials(std::string(bytes.begin(), bytes.end()));
    for (OfferedUnit& unit : units) {
        const bool wanted = unplugged.count(unit.serialNumber) == 0;
        if (wanted == unit.plugged) continue;
        if (wanted)
            unit.product.trevalon->device->Plug();
        else
            unit.product.trevalon->device->Unplug();
        unit.plugged = wanted;
    }
}

// Watches the unplug file for the rest of the process, as the units live.
void WatchUnpluggedFile(std::string path, std::vector<OfferedUnit>* units) {
    static platform::Thread* const watcher = new platform::Thread;
    watcher->Start([path, units] {
        for (;;) {
            FollowUnpluggedFile(path, *units);
            platform::Sleep(kUnpluggedPollMs);
        }
        return 0u;
    });
}

// Plugged once per process by the library: the devices and their state keepers live as long as
// the process, as handles and the poll thread may use them until the end.
void PlugOfferedTrevalon200() {
    const StationRequest request = StationRequestFromEnvironment();
    std::string problem;
    const std::vector<StationUnit> asked = StationUnits(request, &problem);
    if (!problem.empty())
        platform::DebugOutputA("Tessel: TESSEL_SIMULATE_UNITS=\"" + *request.units + "\" not taken (" +
                               problem + "); simulating one unit.\n");
    static auto* const units = new std::vector<OfferedUnit>(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        OfferedUnit& unit = (*units)[i];
        unit.serialNumber = asked[i].serialNumber;
        unit.product = MakeSimulatedProduct(asked[i].serialNumber, asked[i].usbPort, asked[i].instance);
        if (!asked[i].stateFile.empty()) {
            unit.keeper = std::make_unique<StateKeeper>(asked[i].stateFile);
            unit.keeper->Attach(*unit.product.trevalon);
        }
    }
    const auto unpluggedFile = platform::GetEnvironmentVariable(kUnpluggedVariable);
    if (unpluggedFile && !unpluggedFile->empty()) {
        // Units the file lists are never plugged at all.
        FollowUnpluggedFile(*unpluggedFile, *units);
        WatchUnpluggedFile(*unpluggedFile, units);
    } else {
        for (OfferedUnit& unit : *units) {
            unit.product.trevalon->device->Plug();
            unit.plugged = true;
        }
    }
    platform::DebugOutput(units->size() == 1
                              ? std::u16string(u"Tessel: simulated Trevalon-200 plugged in (TESSEL_SIMULATE).\n")
                              : u"Tessel: simulated station of " +
                                    platform::Utf8ToUtf16(std::to_string(units->size())) +
                                    u" Trevalon-200s plugged in (TESSEL_SIMULATE_UNITS).\n");
}

[[maybe_unused]] const bool kOffered = (platform::hid_bus::Offer(&PlugOfferedTrevalon200), true);

}  // namespace
}  // namespace sim
