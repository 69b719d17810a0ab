// The program's command line and console as UTF-8, the text every layer above works in. Windows
// gives a program its arguments in the console's 8-bit code page, where "Zoë" may not survive;
// the wide command line has every character.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments, the program's name first. Windows: the process's wide command line
// (GetCommandLineW, split by CommandLineToArgvW) as UTF-8, whatever argc and argv hold (main's
// own, unchanged, are the ones to pass; they are the fallback when the system cannot split the
// line). POSIX: argv's bytes as they are, valid UTF-8 or not, for the caller to check
// (IsValidUtf8 in text_safety.h).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes the console show the UTF-8 the program writes (Windows: the console's output code page
// becomes UTF-8 until the program exits, when the one it had is put back). Nothing on POSIX, where
// the terminal's own encoding applies. Called once, at the start.
void UseUtf8Console();

}  // namespace platform
