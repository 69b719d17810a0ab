// No COM here: the apartment is never entered, and no class has a server to load.
#include "platform/com.h"

namespace platform {

ComApartment::ComApartment() { entered_ = false; }
ComApartment::~ComApartment() { entered_ = false; }

void* CreateInProcessComObject(const std::string&, const std::string&) { return nullptr; }

}  // namespace platform
