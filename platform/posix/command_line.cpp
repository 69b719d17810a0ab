/*
 * Copies argv into strings, stopping at argc or the first null entry; a null argv gives none.
 */
#include "platform/command_line.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

void UseUtf8Console() {}

}  // namespace platform
