// Test entry: message boxes never wait for a user here. Every test program records and answers
// them, so a box that a test did not expect cannot block a run.
#include <gtest/gtest.h>

#include "platform/message_box.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
    return RUN_ALL_TESTS();
}
