// The global heap emulated on malloc. A moveable block's handle is a record of its own (so handle
// and data differ, as on Windows); a fixed block's handle is its data pointer. A table of live
// blocks lets every call reject handles and pointers that are not ours instead of reading around
// them.
#include "platform/global_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr Dword kErrorNotLocked = 158;
constexpr std::uint32_t kMaxLockCount = 0xFF;  // Windows keeps the count in a byte

struct Block {
    void* data = nullptr;
    std::size_t bytes = 0;  // as asked for: a 0-byte block has 0 even though it has an address
    bool moveable = false;
    std::uint32_t locks = 0;
};

struct Heap {
    std::mutex mutex;
    ForkRenewal mutexRenewal{[this] { RenewInPlace(mutex); }};
    std::map<GlobalHandle, Block> byHandle;
    std::map<const void*, GlobalHandle> byData;
};

Heap& TheHeap() {
    static Heap* heap = new Heap;
    return *heap;
}

Block* Find(Heap& heap, GlobalHandle handle) {
    auto it = heap.byHandle.find(handle);
    return it == heap.byHandle.end() ? nullptr : &it->second;
}

}  // namespace

GlobalHandle GlobalAlloc(std::uint32_t flags, std::size_t bytes) {
    // A block of 0 bytes still gets an address of its own.
    const std::size_t size = bytes == 0 ? 1 : bytes;
    void* data = (flags & kGmemZeroInit) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (data == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    const bool moveable = (flags & kGmemMoveable) != 0;
    GlobalHandle handle = data;
    if (moveable) {
        // Any unique address serves as the handle; it is never dereferenced.
        handle = std::malloc(1);
        if (handle == nullptr) {
            std::free(data);
            SetLastError(kErrorNotEnoughMemory);
            return nullptr;
        }
    }
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    heap.byHandle[handle] = Block{data, bytes, moveable, 0};
    heap.byData[data] = handle;
    return handle;
}

void* GlobalLock(GlobalHandle block) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    Block* b = Find(heap, block);
    if (b == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    if (b->moveable && b->locks < kMaxLockCount) ++b->locks;
    return b->data;
}

bool GlobalUnlock(GlobalHandle block) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    Block* b = Find(heap, block);
    if (b == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (!b->moveable) return true;  // fixed blocks have no lock count
    if (b->locks == 0) {
        SetLastError(kErrorNotLocked);
        return false;
    }
    if (--b->locks > 0) return true;
    SetLastError(kErrorSuccess);
    return false;
}

std::size_t GlobalSize(GlobalHandle block) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    const Block* b = Find(heap, block);
    if (b == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return b->bytes;
}

GlobalHandle GlobalHandleOf(const void* data) {
    Heap& heap = TheHeap();
    std::lock_guard<std::mutex> lock(heap.mutex);
    auto it = heap.byData.find(data);
    if (it == heap.byData.end()) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    return it->second;
}

GlobalHandle GlobalFree(GlobalHandle block) {
    Block freed;
    {
        Heap& heap = TheHeap();
        std::lock_guard<std::mutex> lock(heap.mutex);
        Block* b = Find(heap, block);
        if (b == nullptr) {
            SetLastError(kErrorInvalidHandle);
            return block;
        }
        freed = *b;
        heap.byData.erase(b->data);
        heap.byHandle.erase(block);
    }
    std::free(freed.data);
    if (freed.moveable) std::free(block);
    return nullptr;
}

}  // namespace platform
