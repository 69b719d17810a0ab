// The list of ASIO drivers, gathered from the backends, and the backend that creates each.
#include "sound/driver/registry.h"

#include "product/product.h"
#include "sound/driver/alsa/alsa_drivers.h"
#include "sound/driver/com/com_drivers.h"
#include "sound/driver/in_process/registration.h"

namespace sound::driver {

// sizeof counts the mark's terminator, hence the minus one. compare shortens its range to the
// name's length, so a name shorter than the mark is unequal, not an error.
bool NamesTheProduct(const std::string& name) {
    return name.compare(0, sizeof product::kDriverNameMark - 1, product::kDriverNameMark) == 0;
}

std::vector<DriverEntry> ListDrivers() {
    std::vector<DriverEntry> entries;
    for (InProcessRegistration& registration : InProcessRegistrations()) {
        // Worked out before the name is moved into the entry.
        const bool product = NamesTheProduct(registration.name);
        entries.push_back({std::move(registration.name), std::move(registration.classId), true, product,
                           true, std::move(registration.usbPort)});
    }
    for (DriverEntry& entry : com::ListRegisteredDrivers()) entries.push_back(std::move(entry));
    for (DriverEntry& entry : alsa::ListDrivers()) entries.push_back(std::move(entry));
    return entries;
}

// In-process entries are decided first and found by name, so their class id plays no part.
// Otherwise the prefix picks the backend: "alsa:hw:0" hands "hw:0" to ALSA, and an id without the
// prefix goes to COM.
AsioDriverObject* CreateDriver(const DriverEntry& entry) {
    if (entry.inProcess) return CreateInProcessDriver(entry.name);
    const std::string alsaPrefix = alsa::kClassIdPrefix;
    if (entry.classId.compare(0, alsaPrefix.size(), alsaPrefix) == 0)
        return alsa::CreateDriver(entry.classId.substr(alsaPrefix.size()));
    return com::CreateRegisteredDriver(entry.classId);
}

DriverUseScope::DriverUseScope() { alsa::BeginDriverUse(); }
DriverUseScope::~DriverUseScope() { alsa::EndDriverUse(); }

}  // namespace sound::driver
