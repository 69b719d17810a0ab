// Between the window-system front door and the backends: each platform names its own window
// system, used until a program or test installs another.
#pragma once

#include "ui/ui.h"

namespace ui {

// Win32: real windows. Elsewhere: a headless system without templates; a program that wants
// dialogs there installs one with its templates (the desktop one, or a headless one).
WindowSystem& PlatformWindowSystem();

}  // namespace ui
