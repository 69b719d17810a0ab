// ALSA capture devices as drivers of the host layer (Linux): listed after the registered drivers,
// with class ids "alsa:<pcm name>", and created as objects with the driver method table of
// sound/driver/asio_driver.h. Without alsa-lib (and on Windows) the list is empty.
#pragma once

#include <string>
#include <vector>

#include "sound/driver/registry.h"

namespace sound::driver::alsa {

constexpr char kClassIdPrefix[] = "alsa:";

std::vector<DriverEntry> ListDrivers();
// A new driver for the PCM of the class id's rest, with one reference; null without alsa-lib.
AsioDriverObject* CreateDriver(const std::string& pcmName);
// An operator action's use of the drivers begins and ends (DriverUseScope in registry.h): a card's
// reservation taken meanwhile is kept until the end and every driver that uses it are done.
void BeginDriverUse();
void EndDriverUse();

}  // namespace sound::driver::alsa
