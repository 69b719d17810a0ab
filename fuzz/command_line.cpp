// trevalon-cal's command line, arguments split at NUL bytes: any line is taken or refused without a
// crash or an exception, and with --json a refusal is one valid JSON document.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) arguments.emplace_back();
        else arguments.back() += static_cast<char>(data[i]);
    }
    std::ostringstream out;
    std::ostringstream err;
    cal::Console console{out, err, false, "/nonexistent/calibrations.sqlite", {}, {}};
    cal::Options options;
    const auto answered = cal::ParseArguments(arguments, console, &options);
    if (answered && *answered == 2 && !out.str().empty()) {
        std::istringstream lines(out.str());
        std::string line;
        while (std::getline(lines, line))
            if (nlohmann::json::parse(line, nullptr, false).is_discarded()) __builtin_trap();
    }
    return 0;
}
