// A build without alsa-lib (Windows, or Linux without libasound2-dev): no ALSA drivers.
#include "sound/driver/alsa/alsa_drivers.h"

namespace sound::driver::alsa {

std::vector<DriverEntry> ListDrivers() { return {}; }
AsioDriverObject* CreateDriver(const std::string&) { return nullptr; }
void BeginDriverUse() {}
void EndDriverUse() {}

}  // namespace sound::driver::alsa
