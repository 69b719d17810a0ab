// The hourglass of the system while the object lives.
#include "ui/cursor.h"

#include "platform/win32/windows_api.h"

namespace ui {
namespace {
// IDC_WAIT, spelled for the wide API (the macro follows the UNICODE setting).
const wchar_t* const kWaitCursorId = MAKEINTRESOURCEW(32514);
}  // namespace

WaitCursor::WaitCursor() : previous_(::SetCursor(::LoadCursorW(nullptr, kWaitCursorId))) {}

WaitCursor::~WaitCursor() { ::SetCursor(static_cast<HCURSOR>(previous_)); }

}  // namespace ui
