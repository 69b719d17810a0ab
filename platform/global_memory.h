// Blocks of the global heap, as sample buffers use them: allocated moveable and zero-filled,
// locked once for their whole life, found again from their data pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using GlobalHandle = void*;

enum : std::uint32_t {
    kGmemMoveable = 0x0002,
    kGmemZeroInit = 0x0040,
    kGmemDdeShare = 0x2000,
};

// null with the last error set on failure.
GlobalHandle GlobalAlloc(std::uint32_t flags, std::size_t bytes);
// The block's memory, or null.
void* GlobalLock(GlobalHandle block);
// false once the block's lock count has reached 0 (last error 0 then, as on Windows).
bool GlobalUnlock(GlobalHandle block);
// The block's size in bytes, as allocated (Windows may round it up); 0 for a handle that is not a
// block (last error set). Bounds copies out of blocks that others filled, such as the clipboard's.
std::size_t GlobalSize(GlobalHandle block);
// The handle of a block from the pointer GlobalLock gave; null when it is none.
GlobalHandle GlobalHandleOf(const void* data);
// null on success, the handle again on failure.
GlobalHandle GlobalFree(GlobalHandle block);

}  // namespace platform
