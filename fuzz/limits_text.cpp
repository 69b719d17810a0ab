// A limits file's text: read or refused, never a crash; limits that are taken are within what the
// device's memory keeps.
#include <cstdint>
#include <string>

#include "cli/limits_file.h"
#include "device/offset_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    calibration::OffsetLimits limits;
    std::string error;
    if (cal::ReadLimitsText(std::string(reinterpret_cast<const char*>(data), size), &limits, &error)) {
        if (limits.maxOffset < 0 || limits.maxOffset > brindle::offset_record::kMagnitudeLimit) __builtin_trap();
        if (!(limits.maxStandardDeviation > 0.0)) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
