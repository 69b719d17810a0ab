// The report descriptor of the simulated Trevalon-200's control interface, as its USB firmware
// hands it to the host: one vendor-defined input and one output report, without report ids, of
// the device's report lengths less the id byte that Windows counts in.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/trevalon_device.h"

namespace sim {

std::vector<std::uint8_t> ControlReportDescriptor(const DeviceOptions& options);

}  // namespace sim
