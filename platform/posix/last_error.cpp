// The last error is per thread, as on Windows.
#include "platform/errors.h"

namespace platform {
namespace {
thread_local Dword lastError = kErrorSuccess;
}  // namespace

Dword GetLastError() { return lastError; }
void SetLastError(Dword code) { lastError = code; }

}  // namespace platform
