// Debug output without a debugger channel: stderr on request (TREVALON_DEBUG), else nothing.
#include "platform/debug_output.h"

#include <cstdio>
#include <cstdlib>

#include "platform/common/callback_slot.h"
#include "platform/utf16.h"

namespace platform {
namespace {

// Never destroyed: threads that outlive main may still write.
CallbackSlot<DebugSink>& Sink() {
    static auto* slot = new CallbackSlot<DebugSink>;
    return *slot;
}

void WriteToSystem(std::string_view utf8) {
    if (std::getenv("TREVALON_DEBUG") == nullptr) return;
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace

void DebugOutput(std::u16string_view text) {
    if (Sink().With([&](const DebugSink& sink) { sink(text); })) return;
    WriteToSystem(Utf16ToUtf8(text));
}

void DebugOutputA(std::string_view text) {
    if (Sink().With([&](const DebugSink& sink) { sink(Widen(text)); })) return;
    // 8-bit text is Latin-1 here; the terminal wants UTF-8.
    WriteToSystem(Utf16ToUtf8(Widen(text)));
}

void SetDebugSink(DebugSink sink) { Sink().Replace(std::move(sink)); }

}  // namespace platform
