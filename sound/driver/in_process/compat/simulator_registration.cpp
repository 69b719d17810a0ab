/*
 * Passes registrations made through the platform namespace on to the sound layer's table and keeps
 * nothing itself.
 */
#include "platform/asio_drivers.h"

#include "sound/driver/in_process/registration.h"

namespace platform {

void RegisterInProcessAsioDriver(const std::string& name, const std::string& classId,
                                 AsioDriverFactory factory) {
    sound::driver::RegisterInProcessDriver(name, classId, std::move(factory));
}

}  // namespace platform
