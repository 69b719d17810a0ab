// Drivers registered in this process: the simulated Trevalon-200 driver on Linux and in tests, and
// the tests' own drivers. They are listed before the system's drivers, in registration order
// (sound/driver/registry.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sound/driver/asio_driver.h"

namespace sound::driver {

// Creates one new driver object with a reference count of 1, or null when it cannot be made. The
// object is laid out as sound/driver/asio_driver.h says; the simulator and the tests build theirs
// from their own description of that layout, hence the untyped pointer.
using InProcessDriverFactory = std::function<void*()>;

// Lists the driver under name, created by factory; usbPort is the USB port of the unit it records
// from, when it stands for one (a simulated station's unit). Registering a name again replaces its
// class id, factory and port and keeps its place.
void RegisterInProcessDriver(const std::string& name, const std::string& classId,
                             InProcessDriverFactory factory, const std::string& usbPort = {});
bool UnregisterInProcessDriver(const std::string& name);
void UnregisterAllInProcessDrivers();

struct InProcessRegistration {
    std::string name;
    std::string classId;
    std::string usbPort;
};
// The registrations as they are at this moment, in registration order.
std::vector<InProcessRegistration> InProcessRegistrations();

// A new driver registered under name: its factory runs outside the table's lock (a driver may list
// or register drivers itself). null when no such driver is registered or it cannot be made.
AsioDriverObject* CreateInProcessDriver(const std::string& name);

}  // namespace sound::driver
