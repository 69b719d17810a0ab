// Without COM, only drivers registered in this process can be created; a driver listed in the
// registry tree has no server to load.
#include "platform/asio_drivers.h"

namespace platform {

void* CreateSystemAsioDriver(const std::string&) { return nullptr; }

// No COM here: the apartment is never entered.
ComApartment::ComApartment() { entered_ = false; }
ComApartment::~ComApartment() { entered_ = false; }

}  // namespace platform
