// Without COM, drivers registered in this process are created by their factories; the system's
// drivers are ALSA's capture devices (class ids "alsa:..."). A driver listed in the registry tree
// has no server to load.
#include "platform/asio_drivers.h"
#include "platform/posix/alsa_drivers.h"

namespace platform {

std::vector<AsioDriverEntry> ListAudioSystemDrivers() { return ListAlsaAsioDrivers(); }

void* CreateSystemAsioDriver(const std::string& classId) {
    const std::string prefix = kAlsaClassIdPrefix;
    if (classId.compare(0, prefix.size(), prefix) != 0) return nullptr;
    return CreateAlsaAsioDriver(classId.substr(prefix.size()));
}

// No COM here: the apartment is never entered.
ComApartment::ComApartment() { entered_ = false; }
ComApartment::~ComApartment() { entered_ = false; }

}  // namespace platform
