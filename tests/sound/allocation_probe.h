// Counts heap allocations (operator new) made on threads that marked themselves, and can make the
// next large allocation fail. The replacement operator new lives in allocation_probe.cpp, which
// only the sound tests' programs link.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soundtest {

// Marks the calling thread: its allocations are counted from now on.
void CountAllocationsOnThisThread();
std::uint64_t CountedAllocations();
void ResetCountedAllocations();
// The next allocation of at least bytes fails (std::bad_alloc, or null for nothrow new).
void FailNextAllocationOfAtLeast(std::size_t bytes);

}  // namespace soundtest
