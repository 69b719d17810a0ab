// The simulated Trevalon-200 as programs get it without the hardware: the HID side and firmware,
// and the DSP module beside the calibration memory on SPI target 2.
#pragma once

#include <memory>
#include <string>

#include "sim/dsp_module.h"
#include "sim/trevalon200.h"

namespace sim {

struct SimulatedProduct {
    std::unique_ptr<Trevalon200> trevalon;
    std::shared_ptr<DspModule> module;
};

// The unit reports serialNumber as its USB serial number (empty: none), stands on usbPort and has
// the interface path with that instance part (a station's units each their own).
SimulatedProduct MakeSimulatedProduct(std::u16string serialNumber = kDefaultSerialNumber,
                                      std::u16string usbPort = kDefaultUsbPort,
                                      std::u16string instance = DeviceOptions{}.instance);

}  // namespace sim
