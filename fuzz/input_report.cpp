// The poll thread's handling of one input report of any length and content: validation, the live
// values, dispatch on the response code and filing into the stores.
#include <cstdint>
#include <vector>

#include "tessel/response_filing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessel::ResponseFiling filing;
    // An exact-size copy, so that any read past the report's end is caught.
    const std::vector<std::uint8_t> report(data, data + size);
    const tessel::FiledReport filed = filing.File(report.data(), report.size());
    if (filed.dataLength > 1024) __builtin_trap();
    // Once more with a fresh connection: the same report is then always new.
    filing.Restart();
    return 0;
}
