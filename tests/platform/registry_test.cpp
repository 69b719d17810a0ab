/*
 * Writes string values below one test key, then opens, lists, reads and deletes them through the
 * platform's registry calls. The fixture removes the whole tree before and after each test, so
 * every test starts without the key and builds what it needs by writing. The checks cover
 * case-insensitive names, the size limit on reading and what a deletion takes with it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry.h"

namespace {

// A key of its own under the device enumeration tree; it does not exist before the test.
const std::u16string kKey = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_FFFF&PID_0001";

// Asks for index 0, 1, 2 and so on until EnumSubkey fails, keeping the order in which the names
// come. The limit of 100 ends the loop even if it never fails.
std::vector<std::u16string> Subkeys(platform::RegistryKey& key) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (std::uint32_t i = 0; i < 100 && key.EnumSubkey(i, &name); ++i) names.push_back(name);
    return names;
}

class Registry : public ::testing::Test {
protected:
    // The result is ignored because deleting a missing tree returns false, which is the normal
    // case here.
    void SetUp() override { platform::DeleteLocalMachineTree(kKey); }  // from an interrupted run
    void TearDown() override { platform::DeleteLocalMachineTree(kKey); }
};

TEST_F(Registry, WrittenKeysAreListedAndRead) {
    EXPECT_EQ(platform::RegistryKey::OpenLocalMachine(kKey), nullptr);
    // Neither kKey nor the subkey exists yet; the write has to create both.
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey + u"\\Serial B", u"LocationInformation",
                                                  u"Port_#0002.Hub_#0001"));
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey + u"\\serial a", u"ParentIdPrefix", u"7&1"));
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey + u"\\serial a", u"ParentIdPrefix", u"7&2"));

    auto key = platform::RegistryKey::OpenLocalMachine(kKey);
    ASSERT_NE(key, nullptr);
    // Names keep their case and are listed in order without regard to case.
    EXPECT_THAT(Subkeys(*key), ::testing::ElementsAre(u"serial a", u"Serial B"));

    auto sub = platform::RegistryKey::OpenLocalMachine(kKey + u"\\SERIAL A");
    ASSERT_NE(sub, nullptr);
    std::u16string value;
    EXPECT_TRUE(sub->QueryString(u"parentidprefix", &value));
    EXPECT_EQ(value, u"7&2");  // written twice: the last one counts
    EXPECT_FALSE(sub->QueryString(u"Missing", &value));
    EXPECT_TRUE(Subkeys(*sub).empty());
}

TEST_F(Registry, StringsAreReadIntoFiveHundredTwelveBytes) {
    const std::u16string fits(255, u'x');  // 255 characters and the terminator fill 512 bytes
    // One character more: 257 units with the terminator make 514 bytes, so the read must fail
    // instead of cutting the text.
    const std::u16string tooLong(256, u'y');
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey, u"Fits", fits));
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey, u"TooLong", tooLong));
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey, u"Empty", u""));
    auto key = platform::RegistryKey::OpenLocalMachine(kKey);
    ASSERT_NE(key, nullptr);
    std::u16string value = u"unchanged";
    EXPECT_TRUE(key->QueryString(u"Fits", &value));
    EXPECT_EQ(value, fits);
    EXPECT_FALSE(key->QueryString(u"TooLong", &value));
    EXPECT_TRUE(key->QueryString(u"Empty", &value));
    EXPECT_EQ(value, u"");
}

TEST_F(Registry, DeletingATreeRemovesEverythingBelow) {
    // Only the deepest key is written to; A comes into being on the way and has to go as well.
    ASSERT_TRUE(platform::WriteLocalMachineString(kKey + u"\\A\\B", u"Name", u"v"));
    ASSERT_TRUE(platform::DeleteLocalMachineTree(kKey));
    EXPECT_EQ(platform::RegistryKey::OpenLocalMachine(kKey + u"\\A\\B"), nullptr);
    EXPECT_EQ(platform::RegistryKey::OpenLocalMachine(kKey), nullptr);
    EXPECT_FALSE(platform::DeleteLocalMachineTree(kKey));  // nothing left to delete
    // The parent stays.
    EXPECT_NE(platform::RegistryKey::OpenLocalMachine(u"SYSTEM\\CurrentControlSet\\Enum\\USB"),
              nullptr);
}

}  // namespace
