#include "platform/common/repeat_line.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/interruption.h"

namespace platform {
namespace repeat_line {
namespace {

struct Line {
    char text[FirmInterruptionHold::kLineCapacity];
    std::size_t length;
};

Line g_lines[2];
std::atomic<const Line*> g_published{nullptr};
// Handlers between loading g_published and finishing their write.
std::atomic<int> g_writers{0};
static_assert(std::atomic<const Line*>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "changed in a signal handler");

// The buffer that is not published: only a handler that loaded it before the last Publish can still
// be reading it, and such a handler is counted in g_writers.
Line& Spare() { return g_published.load() == &g_lines[0] ? g_lines[1] : g_lines[0]; }

void WaitForWriters() {
    const std::uint32_t start = GetTickCount();
    while (g_writers.load() != 0 && GetTickCount() - start < kPublishWaitMs) Sleep(1);
}

}  // namespace

void Publish(const char* line) {
    Line& spare = Spare();
    WaitForWriters();
    const std::size_t room = sizeof spare.text - 1;  // the newline
    std::size_t length = 0;
    while (line != nullptr && length < room && line[length] != '\0') ++length;
    if (length != 0) std::memcpy(spare.text, line, length);
    spare.text[length++] = '\n';
    spare.length = length;
    g_published.store(&spare);
}

void Withdraw() { g_published.store(nullptr); }

void WriteWith(void (*write)(const char* text, std::size_t length)) {
    g_writers.fetch_add(1);
    if (const Line* line = g_published.load()) write(line->text, line->length);
    g_writers.fetch_sub(1);
}

}  // namespace repeat_line
}  // namespace platform
