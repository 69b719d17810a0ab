// The system's text for an error code (FormatMessageW from the system message table on Windows;
// the same texts for the codes this system reports, elsewhere).
#pragma once

#include <string>

#include "platform/errors.h"

namespace platform {

// false when the system has no text for the code.
bool SystemErrorText(Dword code, std::u16string* text);

}  // namespace platform
