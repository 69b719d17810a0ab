// No desktop, no cursor to change.
#include "platform/cursor.h"

namespace platform {

WaitCursor::WaitCursor() = default;
WaitCursor::~WaitCursor() = default;

}  // namespace platform
