// The one desktop window system of a test program (wxWidgets starts once per process), with the
// program's templates, icon and picture, installed as the window system for the program's run.
#pragma once

#include "ui/wx/desktop_ui.h"

namespace testsupport {

ui::DesktopWindowSystem& Desktop();

}  // namespace testsupport
