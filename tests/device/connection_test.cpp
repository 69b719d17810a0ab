// The connection's rules: which library calls open, boot, reopen and close the device.
#include "tests/device/daq_fixture.h"

namespace {

using testsupport::DaqAbsentTest;
using testsupport::DaqTest;
using testsupport::WaitPatiently;

// A successful open makes these three calls in this order. With no device on the bus, only the
// enumeration is recorded, so a lone "EnumUSBHIDDevices" in an expected list means the open found
// nothing.
const DaqTest::Calls kOpen = {"EnumUSBHIDDevices", "InitializeHIDUSBPacket", "GetProductNameStruct"};
const DaqTest::Calls kClose = {"DestroyHIDUSBPacket"};

// Flattens the parts in order, so an expected sequence reads as phases. A braced name such as
// {"IsDeviceInitialized"} becomes a one-element part between kClose and kOpen.
DaqTest::Calls Join(std::initializer_list<DaqTest::Calls> parts) {
    DaqTest::Calls joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Gives the tick of the first call with this name; later calls of the same name are ignored. A
// missing name fails the test but does not stop it, and the 0 returned then is no real time.
std::uint32_t TickOf(const std::vector<testsupport::RecordedCall>& calls, const std::string& name) {
    for (const auto& c : calls)
        if (c.call == name) return c.tick;
    ADD_FAILURE() << name << " was not called";
    return 0;
}


// The boot check needs an open device, so a Connect that finds none leaves IsBooted false and the
// check still to do. The first Reconnect that finds the device therefore runs the whole
// first-connection sequence. It starts with no close, because nothing was open.
TEST_F(DaqAbsentTest, NoLibraryCallAfterTheEnumerationThenTheFirstDeviceChangeConnects) {
    daq->Connect();
    EXPECT_EQ(CallNames(), Calls{"EnumUSBHIDDevices"});
    EXPECT_FALSE(daq->IsConnected());
    EXPECT_FALSE(daq->IsBooted());
    EXPECT_EQ(daq->DeviceCount(), 0);

    device->Plug();
    ClearCalls();
    daq->Reconnect();
    EXPECT_EQ(CallNames(), Join({kOpen, {"IsDeviceInitialized"}, kClose, kOpen}));
    EXPECT_TRUE(daq->IsConnected());
    EXPECT_TRUE(daq->IsBooted());
    EXPECT_EQ(daq->DeviceCount(), 1);
    EXPECT_TRUE(device->IsOpen());
}

// The first connection is closed and opened again even when the firmware already runs; only the
// boot is left out. Boots are ruled out at three levels: commands that reached the device, boots
// the firmware counted, and the debug output.
TEST_F(DaqTest, RunningDeviceIsOpenedClosedAndReopenedWithoutBoot) {
    daq->Connect();
    EXPECT_EQ(CallNames(), Join({kOpen, {"IsDeviceInitialized"}, kClose, kOpen}));
    EXPECT_EQ(device->CountCommands(tessel::CmdBoot0), 0u);
    EXPECT_EQ(device->CountCommands(tessel::CmdBoot1), 0u);
    EXPECT_EQ(firmware->Boots(), 0u);
    EXPECT_FALSE(debug.Contains("AfxBootDevice"));
    EXPECT_TRUE(daq->IsConnected());
    EXPECT_TRUE(device->IsOpen());
}

TEST_F(DaqTest, DeviceWithoutFirmwareIsBootedAndComesBackInitialised) {
    device->SetInitialized(false);
    daq->Connect();
    EXPECT_EQ(CallNames(),
              Join({kOpen, {"IsDeviceInitialized", "BootDevice(0)"}, kClose, kOpen}));
    const auto calls = RecordedCalls();
    // Ticks are taken just before each call, so the difference covers the boot call itself plus
    // the pause after it. The recording holds just one close here, so the first match is the one
    // that follows the boot.
    EXPECT_GE(TickOf(calls, "DestroyHIDUSBPacket") - TickOf(calls, "BootDevice(0)"),
              brindle::CDaqDevice::kBootPauseMs);
    EXPECT_EQ(device->CountCommands(tessel::CmdBoot0), 1u);
    EXPECT_EQ(firmware->Boots(), 1u);
    EXPECT_EQ(debug.Count("AfxBootDevice Starting\n"), 1u);
    EXPECT_EQ(debug.Count("AfxBootDevice Completed\n"), 1u);
    EXPECT_LT(debug.Text().find("AfxBootDevice Starting\n"), debug.Text().find("AfxBootDevice Completed\n"));
    // Back on the bus with its firmware running, and the connection on it again.
    EXPECT_TRUE(daq->IsConnected());
    // This asks the library directly, past the device layer. The wait is needed because a
    // connection becomes usable only a moment after it is opened.
    EXPECT_TRUE(WaitPatiently([] { return IsDeviceInitialized() == 1; }));
    EXPECT_TRUE(device->IsOpen());
}

TEST_F(DaqTest, EveryLaterDeviceChangeClosesAndOpensOnceWithoutBoot) {
    ConnectFresh();
    // Even a device that now reports no firmware is not booted again: the check ran once.
    device->SetInitialized(false);
    // Several rounds show that the short close-and-open sequence is the steady state and not just
    // the second connection's behaviour.
    for (int change = 0; change < 3; ++change) {
        ClearCalls();
        daq->Reconnect();
        EXPECT_EQ(CallNames(), Join({kClose, kOpen})) << "device change " << change;
    }
    EXPECT_EQ(device->CountCommands(tessel::CmdBoot0), 0u);
    EXPECT_EQ(device->CountCommands(tessel::CmdBoot1), 0u);
    EXPECT_TRUE(daq->IsConnected());
}

// The old connection is closed before the search, so a device that has gone leaves no open handle
// behind. IsBooted stays true: it records that the check was done, not that a device is present.
TEST_F(DaqTest, DeviceChangeAfterTheDeviceLeftClosesAndFindsNothing) {
    ConnectFresh();
    device->Unplug();
    daq->Reconnect();
    EXPECT_EQ(CallNames(), Join({kClose, {"EnumUSBHIDDevices"}}));
    EXPECT_FALSE(daq->IsConnected());
    EXPECT_EQ(daq->DeviceCount(), 0);
    EXPECT_TRUE(daq->IsBooted());
}

// ---- Program end ------------------------------------------------------------------------------

struct ShutdownCase {
    const char* name;
    std::uint8_t suspendOnExit;
    DaqTest::Calls calls;
    // Expected number of suspend commands, mode 1 boots, firmware boots and debug lines alike,
    // since the shutdown does all of them once or none of them.
    std::size_t suspends;
};

// Only the exact value 1 asks for the suspend; 2 behaves like 0. The wish travels with the range
// request, so each case must first have a request accepted before the device object is destroyed.
TEST_F(DaqTest, ProgramEndSuspendsAndBootsOnlyWhenTheLastRequestAskedForIt) {
    const std::vector<ShutdownCase> cases = {
        {"suspendOnExit 1", 1,
         {"IsDeviceInitialized", "SuspendDevice", "BootDevice(1)", "DestroyHIDUSBPacket"}, 1},
        {"suspendOnExit 0", 0, {"DestroyHIDUSBPacket"}, 0},
        {"suspendOnExit 2", 2, {"DestroyHIDUSBPacket"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own object, because the end of the program is played by destroying
        // it.
        daq = std::make_unique<brindle::CDaqDevice>();
        ConnectFresh();
        brindle::RangeRequest request;
        request.rangeCode = 16;
        request.suspendOnExit = c.suspendOnExit;
        ASSERT_TRUE(daq->SelectInputRange(request));
        ClearCalls();
        device->ClearCommands();
        // The firmware's count runs on across the cases, unlike the command list cleared above, so
        // the check uses the difference.
        const std::uint32_t bootsBefore = firmware->Boots();
        DestroyInRealTime();
        EXPECT_EQ(CallNames(), c.calls);
        EXPECT_EQ(device->CountCommands(tessel::CmdSuspend), c.suspends);
        EXPECT_EQ(device->CountCommands(tessel::CmdBoot1), c.suspends);
        EXPECT_EQ(firmware->Boots() - bootsBefore, c.suspends);
        EXPECT_EQ(debug.Count("Calling SuspendDevice()\n"), c.suspends);
        if (c.suspends != 0) {
            // The shutdown sequence: suspend, then boot in mode 1; the device leaves the bus and
            // returns with its firmware running.
            const auto commands = device->Commands();
            ASSERT_EQ(commands.size(), 2u);
            EXPECT_EQ(commands[0].code, tessel::CmdSuspend);
            EXPECT_EQ(commands[1].code, tessel::CmdBoot1);
        }
        EXPECT_FALSE(device->IsOpen());
        // The next program run finds the firmware running and boots nothing.
        ForgetLibraryRecords();
        // This object never gets a range request, so destroying it at the end of the round closes
        // the connection without a suspend.
        daq = std::make_unique<brindle::CDaqDevice>();
        ClearCalls();
        daq->Connect();
        EXPECT_EQ(CountCalls("BootDevice(0)"), 0u);
        EXPECT_TRUE(daq->IsConnected());
        DestroyInRealTime();
    }
}

// The failed Reconnect has already closed the old connection, so the destructor has nothing left
// to suspend or close.
TEST_F(DaqTest, ProgramEndWithoutAConnectionCallsNothing) {
    daq->Connect();
    device->Unplug();
    daq->Reconnect();
    ASSERT_FALSE(daq->IsConnected());
    ClearCalls();
    DestroyInRealTime();
    EXPECT_EQ(CallNames(), Calls{});
}

// ---- Device changes during a library call ---------------------------------------------------

// The library's error box dispatches window messages: a device change arriving meanwhile calls
// Reconnect from inside GetPIN. It must wait until the range request is done.
TEST_F(DaqTest, ReconnectFromInsideALibraryCallWaitsUntilTheCallReturns) {
    ConnectFresh();
    std::size_t callsWhenBoxShown = 0;
    std::size_t callsAfterReconnect = 0;
    // The handler runs while GetPIN is still on the stack. Comparing the number of recorded calls
    // before and after Reconnect shows whether it touched the library at once: both must be the
    // same, here 2 for IsOnline and GetPIN.
    platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest&) {
        callsWhenBoxShown = CallNames().size();
        daq->Reconnect();
        callsAfterReconnect = CallNames().size();
        return platform::kIdOk;
    });
    // The failing command is what makes the library show its box, and with it gives the handler
    // its chance to run.
    device->FailNextCommand();
    brindle::RangeRequest request;
    request.rangeCode = 16;
    EXPECT_FALSE(daq->SelectInputRange(request));

    EXPECT_NE(callsWhenBoxShown, 0u) << "no box was shown";
    EXPECT_EQ(callsAfterReconnect, callsWhenBoxShown) << "Reconnect ran inside GetPIN";
    // The postponed close and open come after GetPIN but before SelectInputRange returns, since
    // nothing else runs between that call and this check. The failed read also means no SetPIN
    // appears in between.
    EXPECT_EQ(CallNames(), Join({{"IsOnline", "GetPIN"}, kClose, kOpen}));
    EXPECT_TRUE(daq->IsConnected());
    EXPECT_EQ(device->CountCommands(tessel::CmdSetPins), 0u);
}

}  // namespace
