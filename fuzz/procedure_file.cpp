// A procedure file as a station's engineer (or a truncated copy) gives it: any text is refused
// with a reason or read into a procedure whose values are all within their ranges, and a refused
// one leaves the procedure as it was.
#include <cstdint>
#include <set>
#include <string>

#include "cli/procedure_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cal::Procedure procedure;
    procedure.limits.maxOffset = 77;
    std::string error;
    if (!cal::ParseProcedure(text, &procedure, &error)) {
        if (error.empty() || procedure.limits.maxOffset != 77 || !procedure.references.empty()) __builtin_trap();
        return 0;
    }
    if (!(procedure.coverageFactor > 0.0 && procedure.coverageFactor <= 10.0)) __builtin_trap();
    if (procedure.termination && !(*procedure.termination >= 0.0)) __builtin_trap();
    if (procedure.conditions.humidity && !(*procedure.conditions.humidity >= 0.0 && *procedure.conditions.humidity <= 100.0))
        __builtin_trap();
    std::set<std::string> ids;
    for (const calibration::Reference& reference : procedure.references) {
        if (reference.id.empty() || !calibration::IsIsoDate(reference.dueDate) || !ids.insert(reference.id).second)
            __builtin_trap();
    }
    return 0;
}
