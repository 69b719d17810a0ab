// An input report as the device sends it, laid out from literal offsets rather than the library's
// constants: magic at 2, sequence 4, status 5, adc word 6, gpio in 8, response code 10, checksum 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace testsupport {

inline std::vector<std::uint8_t> DeviceReport(std::uint8_t sequence, std::uint8_t status,
                                              std::uint16_t code, std::size_t length = 514) {
    std::vector<std::uint8_t> report(length, 0);
    platform::WriteLe16(report.data() + 2, 0x4452);
    report[4] = sequence;
    report[5] = status;
    platform::WriteLe16(report.data() + 10, code);
    platform::WriteLe16(report.data() + 12, static_cast<std::uint16_t>(~(code + 0x4452)));
    return report;
}

}  // namespace testsupport
