// Debug output goes to OutputDebugString unless a sink is installed.
#include "platform/debug_output.h"

#include <string>

#include "platform/common/callback_slot.h"
#include "platform/utf16.h"
#include "platform/win32/windows_api.h"

namespace platform {
namespace {

// Never destroyed: threads that outlive main may still write.
CallbackSlot<DebugSink>& Sink() {
    static auto* slot = new CallbackSlot<DebugSink>;
    return *slot;
}

}  // namespace

// A debug line never changes the last error: OutputDebugString may set it, and callers write
// lines between a failure and the return that reports it.
void DebugOutput(std::u16string_view text) {
    const win32::LastErrorKept kept;
    if (Sink().With([&](const DebugSink& sink) { sink(text); })) return;
    ::OutputDebugStringW(win32::ToWide(text).c_str());
}

void DebugOutputA(std::string_view text) {
    const win32::LastErrorKept kept;
    if (Sink().With([&](const DebugSink& sink) { sink(Widen(text)); })) return;
    ::OutputDebugStringA(std::string(text).c_str());
}

void SetDebugSink(DebugSink sink) { Sink().Replace(std::move(sink)); }

}  // namespace platform
