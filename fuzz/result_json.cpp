// A calibration result read back from its JSON form (a completion left beside the record): any
// text gives a result or none, never a crash; a result read once renders and reads back the same.
#include <cstdint>
#include <string>

#include "record/result_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const record::Json json = record::Json::parse(data, data + size, nullptr, false);
    const auto result = record::ResultFromJson(json);
    if (!result) return 0;
    const record::Json once = record::ResultJson(*result);
    const auto again = record::ResultFromJson(once);
    if (!again) __builtin_trap();
    if (record::ResultJson(*again).dump(-1, ' ', false, record::Json::error_handler_t::replace) !=
        once.dump(-1, ' ', false, record::Json::error_handler_t::replace))
        __builtin_trap();
    return 0;
}
