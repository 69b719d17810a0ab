// Text another program gives us (a sound server's application name, a process's name, a driver's
// reason) made fit to show in a box or print in a log: cut to a length a box can hold, at a
// character's boundary, and with its control characters (line breaks, escape sequences' ESC, C1
// controls) each run made one space, so that a peer can neither flood a box nor steer a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t kShownPeerTextBytes = 80;

// The text cut to at most maxBytes bytes (an ellipsis "..." marks a cut, within the bound), and
// control characters replaced; leading and trailing blanks dropped. Invalid UTF-8 bytes count as
// characters of one byte and are kept (the program's texts are 8-bit).
std::string ShownPeerText(std::string_view text, std::size_t maxBytes = kShownPeerTextBytes);

}  // namespace platform
