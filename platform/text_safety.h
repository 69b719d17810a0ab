// Text that came from outside (arguments, the environment, a peer, rows an older version wrote)
// made safe for where it goes: UTF-8 checked strictly, invalid bytes shown as U+FFFD, control
// characters made visible for a terminal, spreadsheet cells that would run as formulas defused, and
// lengths cut without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8 only: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF, no truncated sequence.
bool IsValidUtf8(std::string_view text);

// The text with each ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart, as
// Unicode and the WHATWG decoder count them); valid text comes back unchanged.
std::string WithReplacementCharacters(std::string_view text);

// Text for a terminal: control characters shown as visible escapes, so that none can move the
// cursor, retitle the window or hide what follows. C0 and DEL as \xNN (\t, \n, \r and ESC as
// \t, \n, \r and \e), C1 (U+0080..U+009F) and the bidirectional and line-separator format
// characters (U+061C, U+200E, U+200F, U+2028..U+202E, U+2066..U+2069) as \uNNNN, and bytes that are not
// UTF-8 as \xNN. Everything else, backslashes included, passes unchanged.
std::string EscapeControlCharacters(std::string_view text);

// A text cell for CSV that a spreadsheet will not run as a formula (OWASP's rule): a cell beginning
// with =, +, -, @, tab or carriage return gets a leading single quote. Only for text cells: a
// number written as a number (-5678) must not go through it. Quoting for CSV is the caller's.
std::string NeutraliseSpreadsheetCell(std::string_view cell);

// At most maxBytes bytes of text: unchanged when it fits, otherwise cut at a character boundary
// and marked with "…" (U+2026, 3 bytes), the mark included in maxBytes. Below 3 bytes there is no
// room for the mark and the text is cut only. A byte that is not part of valid UTF-8 counts as one
// character.
std::string CutToLength(std::string_view text, std::size_t maxBytes);

}  // namespace platform
