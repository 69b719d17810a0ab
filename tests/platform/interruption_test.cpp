// Requests to end the program, raised in-process. Each case runs in a child (a death test): a
// request that is not held ends that child, not the test program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/interruption.h"

namespace {

constexpr const char* kRepeatLine = "trevalon-cal: finishing the store, about 3 s";

// What the child's ending says: a request that was let through ends it without a clean exit
// (POSIX: the signal's default action; Windows: the C runtime's exit code 3).
bool EndedByTheRequest(int status) { return !testing::ExitedWithCode(0)(status); }

class Interruption : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Every request under a firm hold is held, whatever its kind; each after the first says why on
// stderr, and the first one is the one reported.
TEST_F(Interruption, AFirmHoldHoldsEveryRequestAndAnswersEachRepeat) {
    EXPECT_EXIT(
        {
            platform::InterruptionHold hold;
            platform::FirmInterruptionHold firm(hold, kRepeatLine);
            std::raise(SIGTERM);
            std::raise(SIGINT);
            std::raise(SIGTERM);
            std::fprintf(stderr, "pending %d\n", platform::InterruptionHold::Pending());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "^trevalon-cal: finishing the store, about 3 s\ntrevalon-cal: finishing the store, about 3 s\n"
        "pending 15\n$");
}

// A request noted before the firm hold makes the first one under it a repeat; once the firm hold
// has ended, the plain hold's rule is back and the next request ends the program at once.
TEST_F(Interruption, AfterTheFirmHoldARepeatEndsTheProgram) {
    EXPECT_EXIT(
        {
            platform::InterruptionHold hold;
            std::raise(SIGINT);
            {
                platform::FirmInterruptionHold firm(hold, "first line");
            }
            {
                platform::FirmInterruptionHold firm(hold, kRepeatLine);
                std::raise(SIGINT);
            }
            std::fprintf(stderr, "released, pending %d\n", platform::InterruptionHold::Pending());
            std::fflush(stderr);
            std::raise(SIGTERM);
            std::fprintf(stderr, "still running\n");
            std::fflush(stderr);
            std::_Exit(0);
        },
        EndedByTheRequest, "^trevalon-cal: finishing the store, about 3 s\nreleased, pending 2\n$");
}

// Without a firm hold a second request is not held (an operator who insists).
TEST_F(Interruption, UnderThePlainHoldASecondRequestEndsTheProgram) {
    EXPECT_EXIT(
        {
            platform::InterruptionHold hold;
            std::raise(SIGTERM);
            std::fprintf(stderr, "noted %d\n", platform::InterruptionHold::Pending());
            std::fflush(stderr);
            std::raise(SIGINT);
            std::fprintf(stderr, "still running\n");
            std::fflush(stderr);
            std::_Exit(0);
        },
        EndedByTheRequest, "^noted 15\n$");
}

// The line is copied into a fixed buffer: a longer one is cut to it, never read beyond it.
TEST_F(Interruption, ALongLineIsCutToTheBuffer) {
    static char longLine[3 * platform::FirmInterruptionHold::kLineCapacity];
    EXPECT_EXIT(
        {
            for (char& c : longLine) c = 'x';
            longLine[sizeof longLine - 1] = '\0';
            platform::InterruptionHold hold;
            platform::FirmInterruptionHold firm(hold, longLine);
            longLine[0] = 'y';  // a copy: the caller's text may change or go
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::fprintf(stderr, "end\n");
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "^" + std::string(platform::FirmInterruptionHold::kLineCapacity - 1, 'x') + "\nend\n$");
}

}  // namespace
