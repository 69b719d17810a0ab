/*
 * Builds the record's default path as text from platform calls.
 */
#include "cli/record_location.h"

#include "platform/system_info.h"

namespace cal {

std::string DefaultRecordPath() {
    const std::string folder = platform::UserDataFolder();
    // Without this the path would start at the root: /trevalon/calibrations.sqlite.
    if (folder.empty()) return {};
    const char separator = platform::PathSeparator();
    return folder + separator + "trevalon" + separator + "calibrations.sqlite";
}

}  // namespace cal
