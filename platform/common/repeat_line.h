// The line a firm interruption hold writes for each repeated request, shared by the backends' signal
// and console handlers. Two fixed buffers take turns: a new line goes into the one no handler can
// be reading, and is published by one atomic store, so a handler writes a finished copy and never
// allocates, locks or formats.
#pragma once

#include <cstddef>

namespace platform {
namespace repeat_line {

// Copies line (cut to fit, a newline added) and makes it the one handlers write. Waits, for at most
// kPublishWaitMs, for a handler still writing the buffer it reuses.
void Publish(const char* line);
// No line: handlers write nothing.
void Withdraw();
// From a handler (async-signal-safe): hands the published line, if any, to write.
void WriteWith(void (*write)(const char* text, std::size_t length));

constexpr unsigned kPublishWaitMs = 1000;

}  // namespace repeat_line
}  // namespace platform
