// Where a station finds the shared record: --server, then TREVALON_SERVER, then the first
// configuration file that exists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "record/postgres/server_location.h"

namespace {

using record::postgres::FindServer;

// Each test gets a fresh folder under /tmp and two paths in it, user_ and system_. Neither file
// exists until a test writes it, so an untouched path stands for a configuration file that is
// absent.
class ConfigurationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the six X characters in place.
        char folder[] = "/tmp/trevalon-cal-config.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        user_ = folder_ + "/user.toml";
        system_ = folder_ + "/system.toml";
    }
    void TearDown() override {
        // rmdir takes away an empty folder only, so both files go first. Removing one that was
        // never written just fails, and the result is ignored.
        std::remove(user_.c_str());
        std::remove(system_.c_str());
        ::rmdir(folder_.c_str());
    }
    // The temporary stream truncates the file and closes it at the end of the statement, so a
    // following Find reads the whole new text.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    record::postgres::LocationResult Find(std::optional<std::string> option = {},
                                          std::optional<std::string> environment = {}) {
        // The order of the list is the precedence under test: user_ is looked at before system_.
        return FindServer(option, environment, {user_, system_});
    }
    std::string folder_, user_, system_;
};

TEST_F(ConfigurationFiles, TheFirstThatNamesTheServerWinsInOrder) {
    Write(system_, "[server]\nconnection = \"service=line\"\n");
    auto found = Find();
    ASSERT_TRUE(found.ok()) << found.error;
    EXPECT_EQ(found.location->connection, "service=line");
    EXPECT_EQ(found.location->source, system_);

    Write(user_, "# this station\n[server]\nconnection = 'host=db.line port=5433 sslmode=verify-full'\n");
    found = Find();
    EXPECT_EQ(found.location->connection, "host=db.line port=5433 sslmode=verify-full");
    EXPECT_EQ(found.location->source, user_);

    found = Find(std::nullopt, std::string("service=env"));
    EXPECT_EQ(found.location->source, "TREVALON_SERVER");
    found = Find(std::string("service=option"), std::string("service=env"));
    EXPECT_EQ(found.location->connection, "service=option");
    EXPECT_EQ(found.location->source, "--server");
}

TEST_F(ConfigurationFiles, NothingNamesAServer) {
    auto found = Find();
    EXPECT_TRUE(found.ok());
    EXPECT_FALSE(found.location);
    Write(user_, "[other]\nkey = 1\n");
    found = Find();
    EXPECT_TRUE(found.ok());
    EXPECT_FALSE(found.location);
}

TEST_F(ConfigurationFiles, AFileThatCannotBeTakenSaysWhereAndIsNotSkipped) {
    struct Case {
        const char* text;
        const char* said;
    } cases[] = {
        {"[server\nconnection = \"x\"\n", ":1:"},
        {"[server]\nconnection = 5\n", "connection must be"},
        {"[server]\nconnection = \"\"\n", "connection must be"},
        {"[server]\nconnection = \"a\"\nconnection = \"b\"\n", ":3:"},
    };
    // The system file is good throughout, so a search that passed over the broken user file would
    // find service=line and fail the checks below.
    Write(system_, "[server]\nconnection = \"service=line\"\n");
    for (const Case& c : cases) {
        Write(user_, c.text);
        const auto found = Find();
        EXPECT_FALSE(found.ok()) << c.text;
        EXPECT_FALSE(found.location) << c.text;
        EXPECT_NE(found.error.find(user_), std::string::npos) << found.error;
        EXPECT_NE(found.error.find(c.said), std::string::npos) << found.error;
    }
    // An option given as empty text is an error, unlike std::nullopt, which means no option was
    // given.
    EXPECT_FALSE(FindServer(std::string(), std::nullopt, {}).ok());
}

}  // namespace
