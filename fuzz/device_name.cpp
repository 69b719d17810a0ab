// Device interface paths: the vid_/pid_/mi_ numbers and the instance part.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tessel/tessel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string path = fuzzing::Utf16Text(data, size);
    uint16_t vendor = 0, product = 0, interfaceNumber = 0;
    const char16_t* instance = ParseDeviceName(path.c_str(), &vendor, &product, &interfaceNumber);
    // The instance part lies inside the path.
    if (instance != nullptr && (instance < path.c_str() || instance > path.c_str() + path.size()))
        __builtin_trap();
    return 0;
}
