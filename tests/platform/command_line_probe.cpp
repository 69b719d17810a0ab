// Run by CTest as: command_line_probe HEX TEXT, with TREVALON_PROBE_TEXT=TEXT in the environment.
// Checks that the program's arguments and environment reach it as UTF-8 (HEX is TEXT's UTF-8
// bytes): on Windows they come from the wide command line and environment, not the 8-bit code
// page. Prints what it got; exit 0 when both match.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/environment.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        hex += digits[static_cast<unsigned char>(byte) >> 4];
        hex += digits[static_cast<unsigned char>(byte) & 0x0F];
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    platform::UseUtf8Console();
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: command_line_probe HEX TEXT (got %u arguments)\n",
                     static_cast<unsigned>(arguments.size()));
        return 2;
    }
    const std::string& expected = arguments[1];
    const std::string argument = Hex(arguments[2]);
    const std::optional<std::string> variable = platform::GetEnvironmentVariable("TREVALON_PROBE_TEXT");
    const std::string environment = variable ? Hex(*variable) : "(not set)";
    std::printf("argument %s, environment %s, expected %s\n", argument.c_str(), environment.c_str(),
                expected.c_str());
    return argument == expected && environment == expected ? 0 : 1;
}
