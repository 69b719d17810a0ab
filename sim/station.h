// The simulated station: several simulated Trevalon-200s in one process, as a production fixture
// holds several units. TESSEL_SIMULATE_UNITS asks for it (sim/offered_device.cpp):
//   TESSEL_SIMULATE_UNITS=3              units SIM0000001, SIM0000002, SIM0000003
//   TESSEL_SIMULATE_UNITS=TRV-7,TRV-9    one unit per serial number given, in that order
// Unit n (1, 2, ...) stands on the simulated USB port "sim-n", has an interface path of its own,
// keeps its memory in "FILE.SERIAL" when TESSEL_SIMULATE_STATE=FILE is set, and its inputs carry
// offsets of their own (UnitSignal), so a measurement stored into the wrong unit shows.
//
// TESSEL_SIMULATE_UNPLUGGED=FILE lets a test unplug units from outside the process: while FILE
// lists a unit's serial number (one per line, or separated by blanks or commas) that unit is
// unplugged; once the file no longer lists it (or is gone) it is plugged in again. The simulator
// reads FILE every kUnpluggedPollMs platform milliseconds; write it whole (a new file renamed
// over it) so that it is never read half written.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/audio_signal.h"
#include "sim/station_list.h"

namespace sim {

constexpr const char* kUnpluggedVariable = "TESSEL_SIMULATE_UNPLUGGED";
constexpr std::uint32_t kUnpluggedPollMs = 20;
// The control file is a short list; anything longer is not one.
constexpr std::size_t kMaxUnpluggedFileBytes = 4096;

struct StationUnit {
    unsigned number = 1;  // 1, 2, ...
    std::u16string serialNumber;
    std::u16string usbPort;   // "sim-1"
    std::u16string instance;  // the instance part of its interface path
    std::string stateFile;    // empty: its memory does not last
};

struct StationRequest {
    std::optional<std::string> units;   // TESSEL_SIMULATE_UNITS
    std::optional<std::string> serial;  // TESSEL_SIMULATE_SERIAL (one unit only)
    std::optional<std::string> state;   // TESSEL_SIMULATE_STATE
};

// The units asked for. Without TESSEL_SIMULATE_UNITS: one unit, with TESSEL_SIMULATE_SERIAL's
// serial (or SIM0000001) and the state file as given, as before there were stations. A value that
// is not a count 1..kMaxStationUnits or a list of up to that many distinct serial numbers is not
// taken: one unit as without it, and *problem says why.
std::vector<StationUnit> StationUnits(const StationRequest& request, std::string* problem);

// The request as this process's environment makes it.
StationRequest StationRequestFromEnvironment();

// Registers in this process one simulated audio driver per unit (sim/audio_driver.h), each with its
// unit's offsets (UnitSignal) and USB port: unit 1 under the single simulated driver's name and
// class id, unit n under "XMOS USB Audio 2.0 (simulated Trevalon-200, unit n)". What a program that
// records in-process (trevalon-cal on Linux) offers for a simulated station.
void RegisterStationAudioDrivers(const std::vector<StationUnit>& units);

// The serial numbers a control file's text lists.
std::set<std::u16string> ListedSerials(const std::string& text);

}  // namespace sim
