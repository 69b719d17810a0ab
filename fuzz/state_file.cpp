// The simulated device's state file, read from a path given from outside: any bytes are either
// taken whole or refused (with a reason), never read beyond, and what is taken survives a round trip.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/state_file.h"

namespace {

// A memory holds a 1 MB flash image: made once and decoded into again and again, since a fresh
// image for every input would cost far more than the input's own work. Decoding writes every cell
// of what it takes, so nothing of an earlier input can stand in for this one's.
sim::LastingMemory& Taken() {
    static sim::LastingMemory memory;
    return memory;
}

sim::LastingMemory& ReadBack() {
    static sim::LastingMemory memory;
    return memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::LastingMemory& memory = Taken();
    std::string reason;
    if (!sim::DecodeState(data, size, &memory, &reason)) {
        if (reason.empty()) __builtin_trap();
        return 0;
    }
    // What was taken survives our own encoding unchanged.
    const std::vector<std::uint8_t> again = sim::EncodeState(memory);
    sim::LastingMemory& back = ReadBack();
    if (!sim::DecodeState(again.data(), again.size(), &back, &reason)) __builtin_trap();
    if (back.calibration != memory.calibration || back.flash != memory.flash) __builtin_trap();
    return 0;
}
