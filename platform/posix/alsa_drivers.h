// ALSA capture devices as drivers of the host layer (Linux): listed beside the in-process
// registrations, with class ids "alsa:<pcm name>", and created as objects with the driver method
// table of sound/asio_driver.h. Without alsa-lib the list is empty.
#pragma once

#include <string>
#include <vector>

#include "platform/asio_drivers.h"

namespace platform {

constexpr char kAlsaClassIdPrefix[] = "alsa:";

std::vector<AsioDriverEntry> ListAlsaAsioDrivers();
// A new driver for the PCM of the class id's rest, with one reference; null without alsa-lib.
void* CreateAlsaAsioDriver(const std::string& pcmName);

}  // namespace platform
