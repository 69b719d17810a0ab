// trevalon-cal's command line: the options, the command it names and the checks of its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/offset_limits.h"
#include "calibration/stored_offsets.h"
#include "cli/cal_commands.h"

namespace cal {

enum class CommandName { kList, kMeasure, kRead, kSave, kHistory };

struct Options {
    CommandName command = CommandName::kList;
    bool json = false;
    std::string db;
    bool save = false;
    bool csv = false;
    std::string since;
    std::string left;
    std::string right;
    std::string operatorName;
    std::string station;
    std::string serial;
    std::string limitsFile;
    std::string maxOffset;
    std::string maxStdDev;
    calibration::OffsetLimits limits;
    // save's two offsets, once parsed.
    calibration::OffsetPair offsets;
};

// Reads the command line into options. The exit status when the line is answered here (help, the
// version, a usage error, with its line on the error stream and, with --json, its JSON object);
// nothing when the command is to run.
std::optional<int> ParseArguments(const std::vector<std::string>& arguments, Console& console, Options* options);

}  // namespace cal
