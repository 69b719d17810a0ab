// The library's version, as Windows' shell asks a DLL for it (DLLVERSIONINFO and DLLVERSIONINFO2).
#include <cstdint>

#include "tessel/last_error.h"
#include "tessel/tessel.h"

namespace {

using tessel::Refuse;
using tessel::Succeed;

constexpr std::uint32_t kDllVersionInfoSize = 20;
constexpr std::uint32_t kDllVersionInfo2Size = 32;
constexpr std::uint32_t kVersionMajor = 1;
constexpr std::uint32_t kVersionMinor = 0x10000;
constexpr std::uint32_t kVersionBuild = 1;
constexpr std::uint32_t kDllVerPlatformNt = 2;
// Gives 0x0001000100000000: 1 in the top 16 bits and 1 in the 16 below them.
constexpr std::uint64_t kVersion2 = (std::uint64_t{1} << 48) | (std::uint64_t{1} << 32);
constexpr std::int32_t kSOk = 0;
// The literal is too large for a signed 32-bit value, so the cast makes it negative, which is how
// an HRESULT marks failure.
constexpr std::int32_t kENoInterface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t kEPointer = static_cast<std::int32_t>(0x80004003u);

}  // namespace

extern "C" {

int32_t TESSEL_CALL DllGetVersion(TesselDllVersionInfo* info) {
    if (info == nullptr) return Refuse(kEPointer);
    // The caller must set cbSize beforehand, as it decides how much is written: below 20 nothing,
    // 20 to 31 the four basic fields, 32 or more also the flags and the 64-bit version.
    if (info->cbSize < kDllVersionInfoSize) return Refuse(kENoInterface);
    info->dwMajorVersion = kVersionMajor;
    info->dwMinorVersion = kVersionMinor;
    info->dwBuildNumber = kVersionBuild;
    info->dwPlatformID = kDllVerPlatformNt;
    if (info->cbSize >= kDllVersionInfo2Size) {
        auto* info2 = reinterpret_cast<TesselDllVersionInfo2*>(info);
        info2->dwFlags = 0;
        info2->ullVersion = kVersion2;
    }
    return Succeed(kSOk);
}

}  // extern "C"
