// What the Windows backend shares about events and waits beyond platform/sync.h.
#pragma once

#include "platform/sync.h"
#include "platform/win32/windows_api.h"

namespace platform {

struct Event::Impl {
    HANDLE handle = nullptr;
};

struct EventAccess {
    static HANDLE Native(Event& event) { return event.impl_->handle; }
};

namespace win32 {

// WaitForMultipleObjects (any of them) with a timeout on the platform clock: the wait is cut into
// whole wall milliseconds plus a short yielding tail, so even sub-millisecond wall timeouts of an
// accelerated clock are honoured. Returns the API's result.
DWORD WaitForHandles(const HANDLE* handles, DWORD count, Dword ms);

}  // namespace win32
}  // namespace platform
