// The module's identity: the boot monitor's queries (version, product, DSP, memory type and size)
// and the cache that BootLoader_Init fills from them, which the BootLoader_Get... entries read
// without asking the module. Callers of the queries hold the caller lock.
#pragma once

#include <cstdint>

namespace tessel {

// Each query asks the module, keeps its text in a buffer of the library's (the pointer stays valid,
// the next query of the same kind overwrites it) and leaves last error 0 when the answer is the
// module's own to the command, otherwise the reason.
const char16_t* QueryVersion();
const char16_t* QueryProduct();
const char16_t* QueryDsp();
const char16_t* QueryMemoryType();
// The module's memory in bytes, after three flushes and up to three attempts; 0 with the reason.
std::uint32_t QueryMemorySize();

// Sets the channel's target and busy mask, reads the identity into the cache and the file table.
// 1 with last error 0, or 0 with the reason.
std::int32_t InitBootLoader(std::uint16_t target, std::uint16_t busyMask);

// The identity as InitBootLoader read it.
const char16_t* CachedVersion();
const char16_t* CachedProduct();
const char16_t* CachedDsp();
std::uint32_t CachedMemory();

}  // namespace tessel
