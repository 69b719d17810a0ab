// Linux: the program changes no cursor (neither the headless nor the desktop window system shows
// one of its own).
#include "ui/cursor.h"

namespace ui {

// Nothing to show: the previous cursor is the only one there is.
WaitCursor::WaitCursor() { previous_ = nullptr; }
WaitCursor::~WaitCursor() { previous_ = nullptr; }

}  // namespace ui
