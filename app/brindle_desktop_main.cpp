// The calibration program on the Linux desktop: the desktop window system with the program's
// templates, icon and picture; the Trevalon-200's control interface coming and going reaches the
// dialog as WM_DEVICECHANGE; message boxes are the desktop's. Then the framework's start, as on
// Windows.
#include <cstdio>
#include <cstdlib>

#include "app/brindle_app.h"
#include "device/daq_device.h"
#include "resources/art_resources.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "ui/wx/desktop_ui.h"

namespace {

// What the desktop calls the program: its command, its window class.
constexpr const char* kProgramName = "brindle";

brindle::CBrindleApp theApp;

}  // namespace

int main() {
    ui::DesktopWindowSystem desktop(kProgramName, brindle::DialogTemplates(),
                                    brindle::ArtResources());
    if (!desktop.Ready()) {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* x11 = std::getenv("DISPLAY");
        if (wayland != nullptr && *wayland != '\0' && (x11 == nullptr || *x11 == '\0'))
            std::fprintf(stderr, "brindle: this Wayland session has no X display: brindle runs "
                                 "through XWayland (install or enable it)\n");
        else
            std::fprintf(stderr, "brindle: cannot open the display (is DISPLAY set?)\n");
        return 1;
    }
    desktop.SetAccessibleNames(IDD_BRINDLE_DIALOG, brindle::MainDialogAccessibleNames());
    desktop.SetLabelRelations(IDD_BRINDLE_DIALOG, brindle::MainDialogLabelRelations());
    ui::InstallWindowSystem(&desktop);
    desktop.InstallMessageBoxHandler();
    // Without the watch the program still runs; it then only learns of the device at its start.
    platform::Dword error = 0;
    if (!desktop.ForwardHidDeviceChanges(brindle::CDaqDevice::kVendorId, &error))
        std::fprintf(stderr, "brindle: device changes are not watched (error %lu)\n",
                     static_cast<unsigned long>(error));
    const int status = afx::AfxWinMain();
    // Before anything waits for them: boxes the capture or poll thread still wants get their
    // default answer now, as no window thread will show them.
    desktop.UninstallMessageBoxHandler();
    ui::InstallWindowSystem(nullptr);
    return status;
}
