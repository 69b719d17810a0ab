// Where the calibration record lives unless --db names a file.
#pragma once

#include <string>

namespace cal {

// <user data folder>/trevalon/calibrations.sqlite; "" when the system names no data folder.
std::string DefaultRecordPath();

}  // namespace cal
