// The debugger output channel. On Windows it is OutputDebugString; elsewhere the lines go to
// stderr when the environment variable TREVALON_DEBUG is set, and nowhere otherwise. Tests install
// a sink to read the lines on every backend.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Tessel's diagnostics: UTF-16 text, written as given (callers add "\n").
void DebugOutput(std::u16string_view text);
// The calibration program's diagnostics: 8-bit text.
void DebugOutputA(std::string_view text);

// A sink receives every text (8-bit text widened) instead of the system channel; it may be called
// from any thread. An empty function restores the system channel.
using DebugSink = std::function<void(std::u16string_view)>;
void SetDebugSink(DebugSink sink);

}  // namespace platform
