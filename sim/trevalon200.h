// The whole simulated Trevalon-200: its HID side with the firmware behind it.
#pragma once

#include <memory>

#include "sim/firmware.h"
#include "sim/trevalon_device.h"

namespace sim {

struct Trevalon200 {
    explicit Trevalon200(DeviceOptions device = {}, FirmwareOptions firmware = {});
    std::shared_ptr<TrevalonDevice> device;
    Firmware firmware;
};

}  // namespace sim
