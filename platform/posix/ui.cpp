// Linux has no desktop backend yet: its window system is headless, without templates of its own.
#include <unistd.h>

#include <climits>

#include "platform/common/ui_backend.h"
#include "platform/headless_ui.h"

namespace platform::ui {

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

}  // namespace platform::ui
