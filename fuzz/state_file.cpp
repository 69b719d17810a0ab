// The simulated device's state file, read from a path given from outside: any bytes are either
// taken whole or refused (with a reason), never read beyond, and what is taken survives a round trip.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::LastingMemory memory;
    std::string reason;
    if (!sim::DecodeState(data, size, &memory, &reason)) {
        if (reason.empty()) __builtin_trap();
        return 0;
    }
    // What was taken survives our own encoding unchanged.
    const std::vector<std::uint8_t> again = sim::EncodeState(memory);
    sim::LastingMemory back;
    if (!sim::DecodeState(again.data(), again.size(), &back, &reason)) __builtin_trap();
    if (back.calibration != memory.calibration || back.flash != memory.flash) __builtin_trap();
    return 0;
}
