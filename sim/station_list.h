// The units TESSEL_SIMULATE_UNITS names, read the same way by the simulated station
// (sim/station.h) and by the ALSA plugin (which links nothing but this and the signal): a count
// "3" (SIM0000001 ... SIM0000003) or a comma list of serial numbers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

constexpr const char* kUnitsVariable = "TESSEL_SIMULATE_UNITS";
// A station's fixture holds at most this many units; the ALSA plugin's station configuration has
// one PCM for each.
constexpr unsigned kMaxStationUnits = 8;
// A serial number of the list: 1 to this many characters of A-Z, a-z, 0-9, '-', '_' and '.' (not
// first): it becomes part of a state file's name.
constexpr std::size_t kMaxListedSerial = 32;

// The serial numbers (UTF-8) of the units text names, in order; false with *problem (and no
// serials) when it is neither a count 1..kMaxStationUnits nor a list of up to that many distinct
// serial numbers.
bool ReadStationSerials(const std::string& text, std::vector<std::string>* serials, std::string* problem);

}  // namespace sim
