#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/global_memory.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

TEST(GlobalMemory, MoveableBlockIsZeroFilledAndFoundFromItsData) {
    // Dirty a block of the same size first, so that a reused one would show if not cleared.
    platform::GlobalHandle dirty = platform::GlobalAlloc(platform::kGmemMoveable, kBytes);
    ASSERT_NE(dirty, nullptr);
    std::memset(platform::GlobalLock(dirty), 0xA5, kBytes);
    platform::GlobalUnlock(dirty);
    ASSERT_EQ(platform::GlobalFree(dirty), nullptr);

    platform::GlobalHandle block =
        platform::GlobalAlloc(platform::kGmemMoveable | platform::kGmemZeroInit, kBytes);
    ASSERT_NE(block, nullptr);
    auto* data = static_cast<std::uint8_t*>(platform::GlobalLock(block));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(std::all_of(data, data + kBytes, [](std::uint8_t b) { return b == 0; }));
    data[kBytes - 1] = 1;  // the whole size is ours
    EXPECT_EQ(platform::GlobalHandleOf(data), block);
    EXPECT_EQ(platform::GlobalFree(block), nullptr);
}

TEST(GlobalMemory, UnlockReportsWhenTheLastLockIsGone) {
    platform::GlobalHandle block = platform::GlobalAlloc(platform::kGmemMoveable, 16);
    ASSERT_NE(block, nullptr);
    void* first = platform::GlobalLock(block);
    EXPECT_EQ(platform::GlobalLock(block), first);  // locks nest, the block stays put
    EXPECT_TRUE(platform::GlobalUnlock(block));
    platform::SetLastError(12345);
    EXPECT_FALSE(platform::GlobalUnlock(block));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorSuccess);  // unlocked, not failed
    EXPECT_EQ(platform::GlobalFree(block), nullptr);
}

// The size bounds copies out of blocks that another party filled (the clipboard's), so it must
// never be smaller than what was asked for, and all of it must be the block's own (writing its last
// byte is an overrun under AddressSanitizer otherwise).
TEST(GlobalMemory, SizeIsWhatTheBlockWasAllocatedWith) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"moveable, 10 bytes (an unterminated text)", platform::kGmemMoveable, 10},
        {"moveable, zero-filled, odd size", platform::kGmemMoveable | platform::kGmemZeroInit, 4097},
        {"fixed, 1 byte", 0, 1},
        {"fixed, 64 KiB", 0, kBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::GlobalHandle block = platform::GlobalAlloc(c.flags, c.bytes);
        ASSERT_NE(block, nullptr);
        const std::size_t size = platform::GlobalSize(block);
        EXPECT_GE(size, c.bytes);
        auto* data = static_cast<std::uint8_t*>(platform::GlobalLock(block));
        ASSERT_NE(data, nullptr);
        data[size - 1] = 0x5A;
        platform::GlobalUnlock(block);
        EXPECT_EQ(platform::GlobalFree(block), nullptr);
    }
}

TEST(GlobalMemory, EmptyMoveableBlockHasSizeZero) {
    platform::GlobalHandle block = platform::GlobalAlloc(platform::kGmemMoveable, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(platform::GlobalSize(block), 0u);
    EXPECT_EQ(platform::GlobalFree(block), nullptr);
}

}  // namespace
