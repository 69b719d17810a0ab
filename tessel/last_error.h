// How an export leaves the calling thread's last error: 0 after a success, the reason after a
// failure, never a value an earlier call left. Arguments are checked before anything is sent or
// waited for. Every export ends through these.
#pragma once

#include <cstdint>

#include "platform/errors.h"

namespace tessel {

// A success: last error 0.
inline void Succeed() { platform::SetLastError(platform::kErrorSuccess); }
template <typename Result>
Result Succeed(Result result) {
    Succeed();
    return result;
}

// A failure for this reason.
template <typename Result>
Result FailWith(platform::Dword error, Result result) {
    platform::SetLastError(error);
    return result;
}

// An argument the export cannot use.
inline void Refuse() { platform::SetLastError(platform::kErrorInvalidParameter); }
template <typename Result>
Result Refuse(Result result) {
    return FailWith(platform::kErrorInvalidParameter, result);
}

// Only an empty buffer may be missing.
inline bool BufferGiven(const void* buffer, std::uint64_t length) { return buffer != nullptr || length == 0; }

// An exchange with the DSP module brought no usable answer: the reason is that of its last transfer
// when that failed, otherwise "no answer" (the transfers went through, the module's answer did
// not come or was not its own).
inline void FailWithNoAnswer() {
    if (platform::GetLastError() == platform::kErrorSuccess) platform::SetLastError(platform::kErrorInternalError);
}

}  // namespace tessel
