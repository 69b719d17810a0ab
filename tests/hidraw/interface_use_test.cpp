// Who holds a unit's hidraw node, as trevalon-cal asks before it takes a unit (platform::
// HidInterfaceUse) on the emulated machine (umockdev): free, held by another process that the
// answer names, and free again once that process lets go. Runs under umockdev-wrapper.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/hid.h"
#include "sim/trevalon200.h"
#include "tests/hidraw/testbed.h"

namespace {

using testsupport::HidrawTestbed;

TEST(InterfaceUse, AnotherProcessHoldingTheNodeIsNamed) {
    HidrawTestbed testbed;
    sim::Trevalon200 trevalon;
    testbed.PlugTrevalon(1, trevalon.device);
    const std::u16string path = HidrawTestbed::kTrevalonPath;
    std::string holder = "stale";
    EXPECT_EQ(platform::InterfaceUse::kFree, platform::HidInterfaceUse(path, &holder));
    EXPECT_EQ("", holder);

    int toParent[2], toChild[2];
    ASSERT_EQ(0, ::pipe(toParent));
    ASSERT_EQ(0, ::pipe(toChild));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other program: it opens the unit as the library does, and holds it until told.
        platform::Dword error = platform::kErrorSuccess;
        std::unique_ptr<platform::HidFile> held = platform::OpenHidFile(path, &error);
        char step = held != nullptr ? 'h' : 'f';
        const bool told = ::write(toParent[1], &step, 1) == 1 && ::read(toChild[0], &step, 1) == 1;
        ::_exit(told && held != nullptr ? 0 : 1);
    }
    char step = 0;
    ASSERT_EQ(1, ::read(toParent[0], &step, 1));
    ASSERT_EQ('h', step);
    EXPECT_EQ(platform::InterfaceUse::kHeld, platform::HidInterfaceUse(path, &holder));
    EXPECT_NE(holder.find("process " + std::to_string(child)), std::string::npos) << holder;
    ASSERT_EQ(1, ::write(toChild[1], &step, 1));
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(platform::InterfaceUse::kFree, platform::HidInterfaceUse(path, &holder));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

    // An interface of this process's own bus is no other program's to hold.
    sim::Trevalon200 onTheBus;
    onTheBus.device->Plug();
    EXPECT_EQ(platform::InterfaceUse::kUnknown, platform::HidInterfaceUse(onTheBus.device->InterfacePath(), &holder));
    onTheBus.device->Unplug();
    testbed.UnplugTrevalon();
    EXPECT_EQ(platform::InterfaceUse::kUnknown, platform::HidInterfaceUse(path, &holder));
}

}  // namespace
