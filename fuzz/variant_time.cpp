// OLE automation dates both ways: any double, and any set of calendar fields.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/variant_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double)) {
        double variant;
        std::memcpy(&variant, data, sizeof variant);
        platform::SystemTime time;
        if (platform::VariantTimeToSystemTime(variant, &time)) {
            double back = 0;
            // A date that came out of a conversion converts back.
            if (!platform::SystemTimeToVariantTime(time, &back)) __builtin_trap();
        }
    }
    if (size >= sizeof(platform::SystemTime)) {
        platform::SystemTime fields;
        std::memcpy(&fields, data, sizeof fields);
        double variant = 0;
        platform::SystemTimeToVariantTime(fields, &variant);
    }
    return 0;
}
