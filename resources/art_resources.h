// The program's icon (icon group IDR_MAINFRAME, .ico bytes) and picture (bitmap IDB_PICTURE, .bmp
// bytes), carried inside the Linux desktop program as its resources; drawn by draw_art.py at
// build time.
#pragma once

#include <vector>

#include "ui/wx/desktop_ui.h"

namespace brindle {

std::vector<ui::ResourceFile> ArtResources();

}  // namespace brindle
