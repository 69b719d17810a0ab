// Error and wait codes of the system, with the values of the Windows codes that callers of the
// device library already know. Every backend reports these numbers, on Linux too.
#pragma once

#include <cstdint>

namespace platform {

using Dword = std::uint32_t;

enum : Dword {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorNotSupported = 50,
    kErrorDevNotExist = 55,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorNoMoreItems = 259,
    kErrorOperationAborted = 995,
    kErrorIoPending = 997,
    kErrorDeviceNotConnected = 1167,
    kErrorNotFound = 1168,
    kErrorInternalError = 1359,
    kErrorTimeout = 1460,
};

// Results of a wait, as WaitForSingleObject gives them.
constexpr Dword kWaitObject0 = 0;
constexpr Dword kWaitTimeout = 258;
constexpr Dword kWaitFailed = 0xFFFFFFFFu;
// A wait without a bound. Only tests and cleanup paths that cannot hang may use it.
constexpr Dword kInfinite = 0xFFFFFFFFu;

// The calling thread's last-error value (GetLastError / SetLastError on Windows; a thread-local
// value elsewhere).
Dword GetLastError();
void SetLastError(Dword code);

}  // namespace platform
