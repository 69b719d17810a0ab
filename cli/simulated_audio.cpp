#include "cli/simulated_audio.h"

#include <string>

#include "platform/environment.h"
#include "sim/audio_driver.h"
#include "sim/station.h"
#include "tessel/simulated_device.h"

namespace cal {

// With a simulated station (TESSEL_SIMULATE_UNITS) each unit's driver, on its unit's port and
// with its unit's offsets; otherwise the one simulated driver.
void OfferSimulatedAudioIfAsked() {
    if (!platform::GetEnvironmentVariable(tessel::kSimulateVariable)) return;
    const sim::StationRequest request = sim::StationRequestFromEnvironment();
    if (!request.units) {
        sim::RegisterSimulatedAudioDriver(sim::AudioDriverOptions{});
        return;
    }
    std::string problem;
    sim::RegisterStationAudioDrivers(sim::StationUnits(request, &problem));
}

}  // namespace cal
