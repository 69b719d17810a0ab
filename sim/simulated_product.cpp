#include "sim/simulated_product.h"

#include <utility>

namespace sim {

namespace {

// The module answers on target 2 beside the calibration memory, where the boot loader looks for
// it by default; its busy line is GPIO input bit 1.
constexpr std::uint16_t kModuleTarget = 2;
constexpr std::uint16_t kModuleBusyMask = 0x0002;
// Upload packets (27 + 262 bytes) and echoes need an output report longer than the shortest the
// device may have.
constexpr std::uint32_t kOutputLength = 512;
// Nobody looks back at what a program's simulated device received: it remembers only a few
// commands, however long the program runs.
constexpr std::size_t kKeptCommands = 16;

}  // namespace

SimulatedProduct MakeSimulatedProduct(std::u16string serialNumber, std::u16string usbPort,
                                      std::u16string instance) {
    DeviceOptions options;
    options.outputLength = kOutputLength;
    options.keptCommands = kKeptCommands;
    options.serialNumber = std::move(serialNumber);
    options.usbPort = std::move(usbPort);
    options.instance = std::move(instance);
    SimulatedProduct product;
    product.trevalon = std::make_unique<Trevalon200>(options);
    product.module = DspModule::Attach(*product.trevalon, kModuleTarget, kModuleBusyMask);
    product.module->KeepCommands(kKeptCommands);
    return product;
}

}  // namespace sim
