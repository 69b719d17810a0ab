// Windows: the simulated audio driver, like a real one, is found among the registered drivers.
#include "cli/simulated_audio.h"

namespace cal {

void OfferSimulatedAudioIfAsked() {}

}  // namespace cal
