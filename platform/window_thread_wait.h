// A wait of the window thread for something outside the program that may take seconds (the
// desktop's session bus). The window system, where one is installed, keeps its windows drawn
// meanwhile and lets them take no input, so that the program does not look hung and no second
// operator action starts inside the first. Any other thread, or one without a window system,
// sleeps between looks.
#pragma once

#include <functional>

namespace platform {

// Runs until finished() holds, asking it every few milliseconds.
using WindowThreadWaitLoop = std::function<void(const std::function<bool()>& finished)>;

// Installed by the window system on its window thread (an empty function removes it).
void SetWindowThreadWaitLoop(WindowThreadWaitLoop loop);

// Returns once finished() holds. finished bounds the wait itself (it gives up at its deadline).
void WaitUntil(const std::function<bool()>& finished);

}  // namespace platform
