// Test fixtures for the platform's observable channels: debug output lines and message boxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace testsupport {

// Collects every debug output text while it lives (from any thread).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    // Everything written so far, concatenated, as UTF-8.
    std::string Text() const;
    bool Contains(const std::string& needle) const;
    // How often needle occurs in the text so far.
    std::size_t Count(const std::string& needle) const;
    void Clear();
    // The platform tick at which the first single write containing needle came.
    std::optional<std::uint32_t> TickOf(const std::string& needle) const;

private:
    struct Entry {
        std::uint32_t tick;
        std::string text;
    };
    mutable std::mutex mutex_;
    std::u16string text_;
    std::vector<Entry> entries_;
};

// Records every message box while it lives and answers it with a fixed button.
class MessageBoxCapture {
public:
    explicit MessageBoxCapture(int answer = platform::kIdOk);
    ~MessageBoxCapture();
    std::vector<platform::MessageBoxRequest> Boxes() const;

private:
    mutable std::mutex mutex_;
    std::vector<platform::MessageBoxRequest> boxes_;
};

// Runs the platform clock faster while it lives (the rate before is restored).
class FastClock {
public:
    explicit FastClock(double rate);
    ~FastClock();

private:
    double previous_;
};

// Slows the clock while a connection opens, unless it already runs slower. Opening waits up to
// 1000 ms for the device's first report, which the device's threads and the poll thread must all be
// scheduled for: at this rate that is 4 s of real time, which even a machine running several builds
// keeps. The open ends at the first report, so the slower clock costs nothing when all is well.
class PatientOpen {
public:
    static constexpr double kOpenClockRate = 0.25;
    PatientOpen();
    ~PatientOpen();

private:
    double previous_;
};

// Waits until condition() holds, looking every platform millisecond, at most timeoutMs platform
// milliseconds. Returns the condition's last value. For a bound the program must keep.
template <typename Condition>
bool WaitUntil(Condition condition, unsigned timeoutMs);

// How long a test is willing to wait for something to happen at all: real time, and generous, so
// that a busy machine never fails a correct program. It passes at once when all is well.
constexpr std::chrono::seconds kPatience{60};

// Waits until condition() holds, at most `patience` of real time, whatever the platform clock's
// rate. Returns the condition's last value. For "it happens", never for "it happens in time".
template <typename Condition>
bool WaitPatiently(Condition condition, std::chrono::milliseconds patience = kPatience);

}  // namespace testsupport

#include "tests/support/wait_until.inl"
