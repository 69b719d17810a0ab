// The sound side of the simulated hardware. On Linux, with TESSEL_SIMULATE set, the simulated
// Trevalon-200's audio driver is registered in this process (the library plugs the simulated
// device in the same way); on Windows the driver is a registered COM server and this does nothing.
#pragma once

namespace cal {

void OfferSimulatedAudioIfAsked();

}  // namespace cal
