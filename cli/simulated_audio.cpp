/*
 * Registers a simulated audio driver when the environment asks for one.
 */
#include "cli/simulated_audio.h"

#include "platform/environment.h"
#include "sim/audio_driver.h"
#include "tessel/simulated_device.h"

namespace cal {

void OfferSimulatedAudioIfAsked() {
    // Only presence counts; the value is not examined.
    if (platform::GetEnvironmentVariable(tessel::kSimulateVariable))
        sim::RegisterSimulatedAudioDriver(sim::AudioDriverOptions{});
}

}  // namespace cal
