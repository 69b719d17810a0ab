// A Linux build without alsa-lib: no ALSA drivers.
#include "platform/posix/alsa_drivers.h"

namespace platform {

std::vector<AsioDriverEntry> ListAlsaAsioDrivers() { return {}; }
void* CreateAlsaAsioDriver(const std::string&) { return nullptr; }

}  // namespace platform
