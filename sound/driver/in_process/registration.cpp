/*
 * Keeps a process-wide table of driver names, class ids, USB ports and factories behind one mutex.
 * Registering, unregistering and listing hold the lock for all their work on the table, and
 * callers get copies, never references into it. Creating a driver holds it only to look up the
 * factory, then calls that factory unlocked.
 */
#include "sound/driver/in_process/registration.h"

#include <algorithm>
#include <mutex>

namespace sound::driver {
namespace {

struct InProcessDriver {
    InProcessRegistration registration;
    InProcessDriverFactory factory;
};

struct InProcessTable {
    std::mutex mutex;
    std::vector<InProcessDriver> drivers;
};

InProcessTable& Table() {
    // Allocated once and never deleted, so calls made while static objects are destroyed at exit
    // still find a live table and mutex.
    static auto* table = new InProcessTable;
    return *table;
}

}  // namespace

void RegisterInProcessDriver(const std::string& name, const std::string& classId,
                             InProcessDriverFactory factory, const std::string& usbPort) {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The name is the key: overwriting a match in place keeps at most one entry per name, so
    // removal can stop at the first hit.
    for (InProcessDriver& driver : table.drivers) {
        if (driver.registration.name == name) {
            driver.registration.classId = classId;
            driver.registration.usbPort = usbPort;
            driver.factory = std::move(factory);
            return;
        }
    }
    table.drivers.push_back({InProcessRegistration{name, classId, usbPort}, std::move(factory)});
}

bool UnregisterInProcessDriver(const std::string& name) {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = std::find_if(table.drivers.begin(), table.drivers.end(),
                                 [&](const InProcessDriver& d) { return d.registration.name == name; });
    if (it == table.drivers.end()) return false;
    table.drivers.erase(it);
    return true;
}

void UnregisterAllInProcessDrivers() {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.drivers.clear();
}

std::vector<InProcessRegistration> InProcessRegistrations() {
    InProcessTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::vector<InProcessRegistration> registrations;
    registrations.reserve(table.drivers.size());
    for (const InProcessDriver& driver : table.drivers) registrations.push_back(driver.registration);
    return registrations;
}

AsioDriverObject* CreateInProcessDriver(const std::string& name) {
    // A copy, so the callable stays alive if another thread replaces or removes the entry before
    // it runs. It stays empty for an unknown name, which gives null.
    InProcessDriverFactory factory;
    {
        InProcessTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (const InProcessDriver& driver : table.drivers)
            if (driver.registration.name == name) factory = driver.factory;
    }
    return factory ? static_cast<AsioDriverObject*>(factory()) : nullptr;
}

}  // namespace sound::driver
