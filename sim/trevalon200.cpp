/*
 * Creates the HID device first, because the firmware is constructed on its shared pointer.
 */
#include "sim/trevalon200.h"

namespace sim {

Trevalon200::Trevalon200(DeviceOptions deviceOptions, FirmwareOptions firmwareOptions)
    : device(std::make_shared<TrevalonDevice>(std::move(deviceOptions))),
      firmware(device, firmwareOptions) {}

}  // namespace sim
