// Where ASIO drivers come from: the drivers registered with the system (Windows: subkeys of
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, each with "CLSID" and "Description", created in-process
// through COM), drivers registered in this process (the simulated driver on Linux and in tests),
// and on Linux ALSA's capture devices (platform/posix/alsa_drivers.h).
// A created driver is an object whose first word points to its table of methods; the host layer
// (sound/) knows that table.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The mark in a registered driver's name by which the host knows the product's driver (the
// Trevalon-200's ASIO driver is "XMOS USB Audio 2.0").
constexpr char kProductDriverMark[] = "XMOS USB Audio";

// Whether a registered driver's name says it is the product's: the mark at its start.
bool NamesTheProduct(const std::string& name);

// One known driver: the name it is listed under and its class id as registered ("{...}").
// product: the driver is the product's. Registered drivers say so by their name; the audio
// system's own devices by what they are (ALSA: the card's USB id), whatever their names contain.
struct AsioDriverEntry {
    std::string name;
    std::string classId;
    bool inProcess = false;
    bool product = false;
    // Whether the host may open the driver to learn its channels and rates while it lists them.
    // The audio system's devices other than the product's are listed by name only: opening a PCM
    // takes time and may take the device from whoever plays on it.
    bool openedToList = true;
};

// Creates one new driver object with a reference count of 1, or null when it cannot be made.
using AsioDriverFactory = std::function<void*()>;

// In-process registration: the driver is listed (before the system's drivers, in registration
// order) and created by the factory. Registering a name again replaces its factory.
void RegisterInProcessAsioDriver(const std::string& name, const std::string& classId,
                                 AsioDriverFactory factory);
bool UnregisterInProcessAsioDriver(const std::string& name);
void UnregisterAllInProcessAsioDrivers();

// The in-process drivers followed by the system's registered drivers, as they are at this moment.
std::vector<AsioDriverEntry> ListAsioDrivers();

// Creates the driver of an entry: through its factory for an in-process entry, as the in-process
// COM server of its class id otherwise (the class id is also the interface id). null on failure.
void* CreateAsioDriver(const AsioDriverEntry& entry);

// COM for the calling thread as a single-threaded apartment, for as long as the object lives.
// Nothing to do off Windows.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool entered_ = false;
};

// The system's side of the two functions above (backend): the registered drivers, then the
// drivers of the system's own audio devices (ALSA's on Linux; none on Windows).
std::vector<AsioDriverEntry> ListSystemAsioDrivers();
std::vector<AsioDriverEntry> ListAudioSystemDrivers();
void* CreateSystemAsioDriver(const std::string& classId);

}  // namespace platform
