#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/environment.h"

namespace {

// Values go in and come out as UTF-8 (on Windows through the wide environment block).
TEST(Environment, KeepsUtf8ValuesBothWays) {
    const std::string values[] = {"Zo\xC3\xAB", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", ""};
    for (const std::string& value : values) {
        ASSERT_TRUE(platform::SetEnvironmentVariable("TREVALON_TEST_UTF8", value.c_str()));
        EXPECT_EQ(platform::GetEnvironmentVariable("TREVALON_TEST_UTF8"), std::optional<std::string>(value));
    }
}

}  // namespace
