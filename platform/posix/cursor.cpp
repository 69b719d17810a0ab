// No desktop, no cursor to change.
#include "platform/cursor.h"

namespace platform {

// Nothing to show: the previous cursor is the only one there is.
WaitCursor::WaitCursor() { previous_ = nullptr; }
WaitCursor::~WaitCursor() { previous_ = nullptr; }

}  // namespace platform
