/*
 * Replaces the program's global operator new and delete with versions over malloc and free, so
 * that the probe sees each request that reaches these forms and its own bookkeeping never
 * re-enters operator new.
 */
#include "tests/sound/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace soundtest {
namespace {

std::atomic<std::uint64_t> counted{0};
std::atomic<std::size_t> failAtLeast{0};
// Stays set until the thread ends; resetting the count does not unmark it.
thread_local bool countThisThread = false;

void* Allocate(std::size_t bytes) {
    if (countThisThread) counted.fetch_add(1);
    std::size_t limit = failAtLeast.load();
    // The exchange lets just one of several racing threads take the failure. Armed with 4096, a
    // request for 4095 bytes passes and leaves it armed; one for 4096 gets null and disarms it.
    if (limit != 0 && bytes >= limit && failAtLeast.compare_exchange_strong(limit, 0)) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

void CountAllocationsOnThisThread() { countThisThread = true; }
std::uint64_t CountedAllocations() { return counted.load(); }
void ResetCountedAllocations() { counted = 0; }
// Passing 0 disarms a pending failure.
void FailNextAllocationOfAtLeast(std::size_t bytes) { failAtLeast = bytes; }

}  // namespace soundtest

void* operator new(std::size_t bytes) {
    void* p = soundtest::Allocate(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return soundtest::Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return soundtest::Allocate(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
