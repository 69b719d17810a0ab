// The global heap of Windows itself.
#include "platform/global_memory.h"

#include "platform/win32/windows_api.h"

namespace platform {

GlobalHandle GlobalAlloc(std::uint32_t flags, std::size_t bytes) {
    return ::GlobalAlloc(flags, bytes);
}

void* GlobalLock(GlobalHandle block) { return ::GlobalLock(block); }

// False is also the normal result when the last lock is released; the last error is then NO_ERROR.
bool GlobalUnlock(GlobalHandle block) { return ::GlobalUnlock(block) != FALSE; }

std::size_t GlobalSize(GlobalHandle block) { return ::GlobalSize(block); }

GlobalHandle GlobalHandleOf(const void* data) { return ::GlobalHandle(data); }

// Null means the block was freed; on failure the same handle comes back.
GlobalHandle GlobalFree(GlobalHandle block) { return ::GlobalFree(block); }

}  // namespace platform
