// Drivers registered with the system, as Windows keeps them: subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO (an in-process registry tree off Windows), each with the class
// id of its in-process COM server ("CLSID") and the name it is shown under ("Description").
#pragma once

#include <string>
#include <vector>

#include "sound/driver/registry.h"

namespace sound::driver::com {

// The registered drivers as they are at this moment; a subkey without a class id is no driver.
std::vector<DriverEntry> ListRegisteredDrivers();

// The driver of a class id: its in-process server's object, asked for the interface of the same id
// (a driver's class id is also its interface id). null when it cannot be made, and always off
// Windows, where no driver has a server to load.
AsioDriverObject* CreateRegisteredDriver(const std::string& classId);

}  // namespace sound::driver::com
