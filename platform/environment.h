// The process environment: the few switches the system takes from outside (the simulated device,
// debug output on Linux).
#pragma once

#include <optional>
#include <string>

namespace platform {

// The variable's value, or nothing when it is not set.
std::optional<std::string> GetEnvironmentVariable(const char* name);
// Sets the variable for this process and what it starts; a null value removes it.
bool SetEnvironmentVariable(const char* name, const char* value);

// The decimal separator of the user's numbers ("," in German), as the user's locale has it
// (Linux: LC_ALL, LC_NUMERIC, LANG; Windows: the user's regional settings), read without
// changing the program's own locale, whose formatting stays the C library's. "." when none says.
std::string UserDecimalSeparator();

}  // namespace platform
