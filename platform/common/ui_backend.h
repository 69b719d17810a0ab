// Between the window-system front door and the backends: each platform names its own window
// system, used until a program or test installs another.
#pragma once

#include "platform/ui.h"

namespace platform::ui {

// Win32: real windows. Elsewhere: a headless system without templates, until a desktop backend
// exists; a program that wants dialogs there installs one with its templates.
WindowSystem& PlatformWindowSystem();

}  // namespace platform::ui
