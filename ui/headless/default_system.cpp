// Linux: the window system a program gets unless it installs one is headless, without templates
// of its own; the desktop program installs the desktop one (ui/wx/) with its templates.
#include <unistd.h>

#include <climits>

#include "ui/backend.h"
#include "ui/headless/headless_ui.h"

namespace ui {

WindowSystem& PlatformWindowSystem() {
    static HeadlessWindowSystem system({});
    return system;
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace ui
