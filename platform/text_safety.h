// Text from outside (arguments, the environment, a device, an older record) made safe to show:
// strict UTF-8 checks, invalid bytes as U+FFFD, control characters made visible for a terminal,
// spreadsheet cells that cannot run as formulas, and lengths cut without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string WithReplacementCharacters(std::string_view text);
// For a terminal: C0 and C1 controls and DEL shown as \xNN (tab and newline too), so no text can
// move the cursor, retitle the window or end the line early; the rest unchanged.
std::string EscapeControlCharacters(std::string_view text);
// A spreadsheet cell that begins with =, +, -, @, tab or CR gets a leading ' (OWASP), so it is
// never run as a formula; CSV quoting is the caller's.
std::string NeutraliseSpreadsheetCell(std::string_view text);
// At most maxBytes of the text, cut at a character boundary and marked with "..." when cut.
std::string CutToLength(std::string_view text, std::size_t maxBytes);

}  // namespace platform
