/*
 * Test fixtures that hook into the platform layer for as long as they live: constructing one
 * installs a debug sink, a message box handler or a clock rate, and destroying it installs a
 * default or puts the remembered rate back. The two captures may be written to from other threads,
 * so their records are guarded by a mutex. A capture does not bring back the sink or handler it
 * replaced, so a nested one ends the outer one's recording.
 */
#include "tests/support/capture.h"

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/utf16.h"

namespace testsupport {

DebugCapture::DebugCapture() {
    platform::SetDebugSink([this](std::u16string_view text) {
        const std::uint32_t now = platform::GetTickCount();
        std::lock_guard<std::mutex> lock(mutex_);
        // The joined text lets a search find words split over two writes, while the entries keep
        // the writes apart for TickOf.
        text_.append(text);
        entries_.push_back({now, platform::Utf16ToUtf8(text)});
    });
}

DebugCapture::~DebugCapture() { platform::SetDebugSink({}); }

std::string DebugCapture::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return platform::Utf16ToUtf8(text_);
}

bool DebugCapture::Contains(const std::string& needle) const {
    return Text().find(needle) != std::string::npos;
}

std::size_t DebugCapture::Count(const std::string& needle) const {
    const std::string text = Text();
    std::size_t count = 0;
    // The search goes on behind the whole match, so overlaps do not count: "aa" is found once in
    // "aaa". The needle must not be empty.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

void DebugCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
    entries_.clear();
}

std::optional<std::uint32_t> DebugCapture::TickOf(const std::string& needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : entries_)
        if (entry.text.find(needle) != std::string::npos) return entry.tick;
    return std::nullopt;
}

MessageBoxCapture::MessageBoxCapture(int answer) {
    platform::SetMessageBoxHandler([this, answer](const platform::MessageBoxRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(request);
        return answer;
    });
}

// Back to what test_main installs: an answering handler, never the system's box, which would wait
// for a user.
MessageBoxCapture::~MessageBoxCapture() {
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest&) { return platform::kIdOk; });
}

std::vector<platform::MessageBoxRequest> MessageBoxCapture::Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

FastClock::FastClock(double rate) : previous_(platform::GetClockRate()) {
    platform::SetClockRate(rate);
}

FastClock::~FastClock() { platform::SetClockRate(previous_); }

PatientOpen::PatientOpen() : previous_(platform::GetClockRate()) {
    // A rate of 5 drops to 0.25, but a rate of 0.1 stays.
    if (previous_ > kOpenClockRate) platform::SetClockRate(kOpenClockRate);
}
PatientOpen::~PatientOpen() { platform::SetClockRate(previous_); }

}  // namespace testsupport
