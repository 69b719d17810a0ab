// The input range: the pin word composed from the device's word, written, read back, and cached.
#include "device/range_request.h"
#include "tests/device/daq_fixture.h"

namespace {

using brindle::RangeRequest;
using testsupport::DaqAbsentTest;
using testsupport::DaqTest;

// The defaults are zero, so a test names only the fields it is about.
RangeRequest Request(std::uint16_t rangeCode, std::uint8_t bit10 = 0, std::uint8_t bit14 = 0,
                     std::uint8_t suspendOnExit = 0, std::uint8_t spare = 0) {
    RangeRequest request;
    request.rangeCode = rangeCode;
    request.bit10 = bit10;
    request.bit14 = bit14;
    request.suspendOnExit = suspendOnExit;
    request.spare = spare;
    return request;
}

// The reported word is what the device holds before the request; written is the word expected on
// its pins afterwards.
struct PinCase {
    const char* name;
    std::uint16_t reported;
    RangeRequest request;
    std::uint16_t written;
};

// Bits 2 to 7 of the reported word survive, its high byte is dropped, and bits 8 and 12 are set in
// every result. Codes 1, 4, 16 and 64 give 0, 1, 2 and 3 in the low two bits. For 0xABCD with
// range 16, 0xCD keeps 0xCC, the code adds 2 to make 0xCE, and the high byte becomes 0x11: 0x11CE.
// Any non-zero flag counts as set, so 7 gives bit 14 and 9 gives bit 10.
const std::vector<PinCase> kPinCases = {
    {"0x00F3, range 16", 0x00F3, Request(16), 0x11F2},
    {"0x0000, range 64, both flags", 0x0000, Request(64, 1, 1), 0x5503},
    {"0xABCD, range 16", 0xABCD, Request(16), 0x11CE},
    {"0x0002, unknown code 5", 0x0002, Request(5), 0x1102},
    {"0x7FFF, range 1, bit 14", 0x7FFF, Request(1, 0, 7), 0x51FC},
    {"range 4, bit 10 only", 0x0000, Request(4, 9), 0x1501},
};

TEST(PinWordTest, ComposedFromTheReportedWord) {
    for (const auto& c : kPinCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brindle::ComposePinWord(c.reported, c.request), c.written);
    }
}

TEST_F(DaqTest, PinWordWrittenToTheDeviceAndReadBack) {
    ConnectFresh();
    for (const auto& c : kPinCases) {
        SCOPED_TRACE(c.name);
        ReconnectReady();  // a fresh connection: nothing cached
        firmware->SetPinWord(c.reported);
        ClearCalls();
        EXPECT_TRUE(daq->SelectInputRange(c.request));
        EXPECT_EQ(firmware->PinWord(), c.written);
        char setPin[16];
        std::snprintf(setPin, sizeof setPin, "SetPIN(%04X)", c.written);
        // The first GetPIN supplies the word to build on, the second checks what was written. The
        // extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(CallNames(), (Calls{"IsOnline", "GetPIN", setPin, "GetPIN"}));
        EXPECT_TRUE(daq->LastRange() == c.request);
    }
}

// A request equal to the last applied one is answered from the cache after the online check,
// without reading the pins.
TEST_F(DaqTest, SameRequestTwiceReachesTheDeviceOnce) {
    ConnectFresh();
    ASSERT_TRUE(daq->SelectInputRange(Request(16)));
    device->ClearCommands();
    ClearCalls();
    EXPECT_TRUE(daq->SelectInputRange(Request(16)));
    EXPECT_EQ(CallNames(), Calls{"IsOnline"});
    EXPECT_EQ(device->CountCommands(tessel::CmdGetPins), 0u);
    EXPECT_EQ(device->CountCommands(tessel::CmdSetPins), 0u);
}

// The cache compares whole requests, not pin words: 0x1102 is already on the pins and is still
// written again. The order of the cases matters, as the second differs from the first only in
// spare.
TEST_F(DaqTest, RequestDifferingOnlyInSuspendOrSpareIsWrittenAgain) {
    ConnectFresh();
    ASSERT_TRUE(daq->SelectInputRange(Request(16)));
    const std::vector<std::pair<const char*, RangeRequest>> cases = {
        {"suspendOnExit", Request(16, 0, 0, 1)},
        {"spare", Request(16, 0, 0, 1, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ClearCalls();
        EXPECT_TRUE(daq->SelectInputRange(c.second));
        EXPECT_EQ(CallNames(), (Calls{"IsOnline", "GetPIN", "SetPIN(1102)", "GetPIN"}));
        EXPECT_TRUE(daq->LastRange() == c.second);
    }
}

// A request is remembered only once its read-back matches. After the mismatch LastRange still
// names range 4, so repeating range 16 is not taken for a cached request and goes to the device.
TEST_F(DaqTest, ReadBackMismatchFailsAndTheNextIdenticalRequestWritesAgain) {
    ConnectFresh();
    ASSERT_TRUE(daq->SelectInputRange(Request(4)));
    firmware->SetPinReadBackFault(true);
    EXPECT_FALSE(daq->SelectInputRange(Request(16)));
    EXPECT_TRUE(daq->LastRange() == Request(4));

    firmware->SetPinReadBackFault(false);
    ClearCalls();
    EXPECT_TRUE(daq->SelectInputRange(Request(16)));
    EXPECT_EQ(CountCalls("SetPIN(1102)"), 1u);
    EXPECT_EQ(firmware->PinWord(), 0x1102);
    EXPECT_TRUE(daq->LastRange() == Request(16));
}

// GetPIN gives 0xFFFF after a command error and 0 without an answer; neither is a pin word to
// build on, and nothing may be written.
TEST_F(DaqTest, FailedPinReadWritesNothing) {
    const std::vector<std::pair<const char*, std::function<void()>>> faults = {
        {"command error", [&] { device->FailNextCommand(); }},
        {"no answer", [&] { device->IgnoreCommand(tessel::CmdGetPins); }},
    };
    ConnectFresh();
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.first);
        firmware->SetPinWord(0x00F3);
        device->ClearCommands();
        fault.second();
        EXPECT_FALSE(daq->SelectInputRange(Request(16)));
        // An ignored command stays ignored until switched off, so this must come before the next
        // use of the pins.
        device->IgnoreCommand(tessel::CmdGetPins, false);
        EXPECT_EQ(device->CountCommands(tessel::CmdSetPins), 0u);
        // 0x11F2 would be built from the real word 0x00F3, 0x1102 from the 0 of an unanswered
        // read.
        EXPECT_EQ(CountCalls("SetPIN(11F2)") + CountCalls("SetPIN(1102)"), 0u);
        EXPECT_EQ(firmware->PinWord(), 0x00F3);
        // No request has succeeded since the connection was opened, so a failed one must leave the
        // cache empty.
        EXPECT_EQ(daq->LastRange().rangeCode, brindle::pin_word::kNoRangeCode);
    }
}


TEST_F(DaqAbsentTest, NoDeviceFailsWithoutPinAccess) {
    EXPECT_FALSE(daq->SelectInputRange(Request(16)));
    EXPECT_EQ(CountCalls("GetPIN"), 0u);
    EXPECT_EQ(device->CountCommands(tessel::CmdGetPins), 0u);
}

// After a device change the device may be another one: the same request must reach its pins.
TEST_F(DaqTest, ReconnectToAnotherDeviceWritesTheSameRequestAgain) {
    ConnectFresh();
    ASSERT_TRUE(daq->SelectInputRange(Request(16, 0, 0, 1)));
    ASSERT_EQ(firmware->PinWord(), 0x1102);

    sim::DeviceOptions otherOptions;
    otherOptions.instance = u"7&2f3e4d5c&0&0003";
    sim::Trevalon200 other(otherOptions);
    // A word unlike the first device's makes the result tell them apart: 0x00F0 gives 0x11F2,
    // while the first device holds 0x1102.
    other.firmware.SetPinWord(0x00F0);
    device->Unplug();
    other.device->Plug();
    // Must be switched before ReconnectReady, which waits for the start-up requests on the watched
    // device and would wait in vain on the unplugged one.
    watched = other.device;
    ReconnectReady();
    // The shutdown wish survives the change; the applied range does not.
    EXPECT_EQ(daq->LastRange().suspendOnExit, 1);
    ClearCalls();
    EXPECT_TRUE(daq->SelectInputRange(Request(16, 0, 0, 1)));
    EXPECT_EQ(CountCalls("SetPIN(11F2)"), 1u);
    EXPECT_EQ(other.firmware.PinWord(), 0x11F2);
    EXPECT_EQ(other.device->CountCommands(tessel::CmdSetPins), 1u);

    // The connection has to end while the second device is still plugged in and alive, because
    // this test owns that device and the fixture's TearDown runs only after it is gone.
    DestroyInRealTime();
    watched = device;
    other.device->Unplug();
    ReleasedByTheLibrary(*other.device);
}

}  // namespace
