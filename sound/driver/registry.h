// Where ASIO drivers come from: the drivers registered in this process (in_process/), the drivers
// registered with the system (Windows: subkeys of HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each with
// "CLSID" and "Description", created in-process through COM: com/), and on Linux ALSA's capture
// devices (alsa/). What a created driver is, and what host and driver promise each other:
// sound/driver/asio_driver.h.
#pragma once

#include <string>
#include <vector>

#include "sound/driver/asio_driver.h"

namespace sound::driver {

// Whether a registered driver's name says it is the product's: the product's mark at its start.
bool NamesTheProduct(const std::string& name);

// One known driver: the name it is listed under and its class id as registered ("{...}", or
// "alsa:<pcm>" for an ALSA device). product: the driver is the product's. Registered drivers say
// so by their name; the audio system's own devices by what they are (ALSA: the card's USB id),
// whatever their names contain.
struct DriverEntry {
    std::string name;
    std::string classId;
    bool inProcess = false;
    bool product = false;
    // Whether the host may open the driver to learn its channels and rates while it lists them.
    // The audio system's devices other than the product's are listed by name only: opening a PCM
    // takes time and may take the device from whoever plays on it.
    bool openedToList = true;
    // The USB port of the device the driver records from, where the system tells it (an ALSA card
    // on USB: its USB device's kernel name, "1-2.4"; the simulated station's units: "sim-2"): what
    // the device shares with its unit's control interface (sound/unit_sound_device.h). Empty
    // where it is not known (the drivers of SOFTWARE\ASIO).
    std::string usbPort = {};
};

// The in-process drivers, then the system's registered drivers, then the audio system's devices,
// as they are at this moment.
std::vector<DriverEntry> ListDrivers();

// Creates the driver of an entry with one reference: through its factory for an in-process entry,
// by its backend otherwise (an ALSA device, or the in-process COM server of its class id). null
// on failure.
AsioDriverObject* CreateDriver(const DriverEntry& entry);

// One operator action's use of the drivers (a press of "Measure Offset"): what a driver takes
// from the desktop for its device (an ALSA card's reservation, which makes the sound server let go
// of the card) is taken once during it and kept until the action ends and no driver uses it any
// more, however often the host loads the driver meanwhile. Scopes nest.
class DriverUseScope {
public:
    DriverUseScope();
    ~DriverUseScope();
    DriverUseScope(const DriverUseScope&) = delete;
    DriverUseScope& operator=(const DriverUseScope&) = delete;
};

}  // namespace sound::driver
