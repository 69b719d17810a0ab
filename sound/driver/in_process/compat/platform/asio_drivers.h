// The simulator's way into the in-process registration, under the name it has always included
// ("platform/asio_drivers.h"), until it includes sound/driver/in_process/registration.h itself.
// Only the simulator's build finds this header (sound/driver/CMakeLists.txt); the registration
// lives in the sound layer.
#pragma once

#include <functional>
#include <string>

namespace platform {

using AsioDriverFactory = std::function<void*()>;

void RegisterInProcessAsioDriver(const std::string& name, const std::string& classId,
                                 AsioDriverFactory factory);

}  // namespace platform
