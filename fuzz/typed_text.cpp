// What an operator types or pastes into the dialog: any text gives a defined number or none (no
// wrap, no NaN or infinity) and the fields of a paste are pieces of the text without blanks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/typed_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    brindle::ParseOffsetText(text.c_str());
    for (const char* decimal : {".", ","})
        if (const auto level = brindle::ParseLevelText(text.c_str(), decimal); level && !std::isfinite(*level))
            __builtin_trap();
    for (const std::string& field : brindle::SplitFields(text.c_str(), 16)) {
        if (field.empty() || field.find_first_of(" \t\r\n\v\f") != std::string::npos) __builtin_trap();
        if (text.find(field) == std::string::npos) __builtin_trap();
    }
    return 0;
}
