// The system's own last error, so our codes and the API's mix as callers expect.
#include "platform/errors.h"
#include "platform/win32/windows_api.h"

namespace platform {

Dword GetLastError() { return ::GetLastError(); }
void SetLastError(Dword code) { ::SetLastError(code); }

}  // namespace platform
