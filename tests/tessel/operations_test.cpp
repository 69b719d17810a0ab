/*
 * Drives the exported operations against a simulated device and its firmware, and checks what the
 * device received, what the caller got back, the last error and the debug text or message box. The
 * OperationsTest fixture connects first and then empties the command log and the debug text, so a
 * test looks at its own traffic. Tests bring about faults through the device and firmware objects,
 * such as ignored commands, stalled reads, wrong lengths or a lasting busy state, and measure
 * waits with platform::GetTickCount. Some tests also set values in tessel::State(), which the
 * library shares with them. The last test uses no fixture: it ends the connection and checks how
 * the operations fail without one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "tessel/operations.h"
#include "tessel/transaction.h"
#include "tests/tessel/device_fixture.h"
#include "tests/tessel/literal_report.h"

namespace {

using testsupport::DeviceTest;
using Bytes = std::vector<std::uint8_t>;

// Counting bytes make a shifted or swapped byte visible. The count wraps at 8 bits: in Range(300)
// index 254 holds 255, index 255 holds 0 and index 256 holds 1 again.
Bytes Range(std::size_t count, std::uint8_t first = 1) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Low byte first, as the reports carry words: Le16(0xBEEF) gives EF BE. The first cast drops the
// high byte.
Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

class OperationsTest : public DeviceTest {
protected:
    // The two clears come after ConnectReady, so that commands and debug lines from connecting are
    // not taken for the test's own by CountCommands, LastReport or debug.Contains.
    void SetUp() override {
        DeviceTest::SetUp();
        ConnectReady();
        device->ClearCommands();
        debug.Clear();
    }

    // The output report of the last command the device received.
    Bytes LastReport() {
        // The list is held in a local, so the empty check and back() look at the same commands
        // even if the device receives another one meanwhile. With no command the result is an
        // empty vector, which a caller must not index.
        const auto commands = device->Commands();
        return commands.empty() ? Bytes{} : commands.back().report;
    }
    // Gives 0 when the device has received nothing since the last ClearCommands, so a comparison
    // with a real command code fails rather than reading from an empty list.
    std::uint16_t LastCode() {
        const auto commands = device->Commands();
        return commands.empty() ? 0 : commands.back().code;
    }

    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
    // it gives 0x20.
    std::uint32_t elapsedSince(std::uint32_t start) { return platform::GetTickCount() - start; }
};

// ---- Staged payloads, byte by byte ----------------------------------------------------------

struct Field {
    // Counted from the start of the output report as the device received it, not from the start of
    // the payload.
    std::size_t offset;
    Bytes bytes;
};

// One call and what it must put into the report. The device must receive the command code once,
// and then the listed fields are compared; bytes outside them are not checked, so an empty list
// checks the code alone.
struct PayloadCase {
    const char* name;
    std::function<void()> call;
    std::uint16_t code;
    std::vector<Field> fields;
};

TEST_F(OperationsTest, StagedPayloadsAreLaidOutByteByByte) {
    std::uint8_t rx[64] = {};
    const Bytes tx = {0x03, 0x2A};
    const Bytes page = Range(300);
    const Bytes record = Range(40, 0x40);
    const Bytes commands = {0x06, 0x02, 0x05};
    // The offsets are literals, so a wrong constant in the library cannot hide itself. In the
    // first case the mask 0x0010 lands at 21, the 4 bytes wanted back at 23, the 2 bytes to send
    // at 25 and the data from 27. For flash, the address is at 13, the data from 19 and the length
    // at 275, which is 19 + 256; 300 bytes asked for are cut to 256. A batch list starts at 25 and
    // is closed with 0xFF, ahead of the data block at 125.
    const std::vector<PayloadCase> cases = {
        {"WriteSPIEx, control flag 0",
         [&] { WriteSPIEx(2, 0x0010, 0, 3, 25, tx.data(), 2, rx, 4); },
         tessel::CmdSpiTransfer,
         {{13, Le16(0x0101)}, {15, Le16(3)}, {17, Le16(25)}, {19, Le16(2)}, {21, Le16(0x0010)},
          {23, Le16(4)}, {25, Le16(2)}, {27, {0x03, 0x2A}}}},
        {"WriteSPIEx, control flag 7",
         [&] { WriteSPIEx(2, 0, 7, 3, 10, tx.data(), 1, nullptr, 0); },
         tessel::CmdSpiTransfer,
         {{13, Le16(0x0303)}, {23, Le16(0)}, {25, Le16(1)}, {27, {0x03}}}},
        {"WriteSPI has gpioMask 0",
         [&] { WriteSPI(5, 0, 1, 2, tx.data(), 2, nullptr, 0); },
         tessel::CmdSpiTransfer,
         {{15, Le16(1)}, {17, Le16(2)}, {19, Le16(5)}, {21, Le16(0)}}},
        {"BatchSPI, three command bytes and a data block",
         [&] { BatchSPI(2, 1, 0, 3, 25, commands.data(), 3, page.data(), 4, nullptr, 0); },
         tessel::CmdSpiBatch,
         {{13, Le16(0x0101)}, {19, Le16(2)}, {21, Le16(1)}, {23, Le16(0)}, {25, {0x06, 0x02, 0x05, 0xFF}},
          {125, {1, 2, 3, 4}}}},
        {"WriteFLASH of 300 bytes sends 256",
         [&] { WriteFLASH(0x00012345, 0xBEEF, page.data(), 300); },
         tessel::CmdWriteFlash,
         {{13, {0x45, 0x23, 0x01, 0x00}}, {17, Le16(0xBEEF)}, {19, Bytes(page.begin(), page.begin() + 256)},
          {275, Le16(256)}}},
        {"WriteFLASH of 0 bytes sends length 0",
         [&] { WriteFLASH(0x10, 0, page.data(), 0); },
         tessel::CmdWriteFlash,
         {{275, Le16(0)}}},
        {"ReadFLASH asks for at most 256",
         [&] { ReadFLASH(0x20, rx, 60); },
         tessel::CmdReadFlash,
         {{13, {0x20, 0, 0, 0}}, {17, Le16(0)}, {275, Le16(60)}}},
        {"WriteTEDS",
         [&] { WriteTEDS(4, tx.data(), 2, rx, 3); },
         tessel::CmdTeds,
         {{13, Le16(4)}, {15, Le16(3)}, {17, Le16(2)}, {19, {0x03, 0x2A}}}},
        {"SetPIN writes only the word at 15", [&] { SetPIN(0x1234, 0xA55A); }, tessel::CmdSetPins,
         {{15, Le16(0xA55A)}}},
        {"SuspendDevice", [&] { SuspendDevice(); }, tessel::CmdSuspend, {}},
        {"WriteCalibrate", [&] { WriteCalibrate(record.data()); }, tessel::CmdWriteCalibration,
         {{13, record}}},
        {"WriteVeyra", [&] { WriteVeyra(0x11223344, 0x5566, 0x77); }, tessel::CmdWriteVeyra,
         {{13, {0x44, 0x33, 0x22, 0x11}}, {17, Le16(0x5566)}, {19, Le16(0x0077)}}},
        // Last: the device reboots and is away for a while after it.
        {"BootDevice(1)", [&] { BootDevice(1); }, tessel::CmdBoot1, {}},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearCommands();
        c.call();
        // A call such as WriteVeyra gets no answer, so it can return before the device has logged
        // the command. The test stops if the command does not come, because the iterators below
        // need a filled report.
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(c.code) == 1; }));
        const Bytes report = LastReport();
        for (const Field& f : c.fields) {
            SCOPED_TRACE(f.offset);
            EXPECT_EQ(Bytes(report.begin() + f.offset, report.begin() + f.offset + f.bytes.size()), f.bytes);
        }
    }
}

// The argument picks the command code: 0 sends CmdBoot0 here, while the table above has 1 sending
// CmdBoot1. The debug line of this call ends in \r\n, where other operations end theirs in \n.
TEST_F(OperationsTest, BootZeroSendsItsOwnCode) {
    BootDevice(0);
    EXPECT_EQ(LastCode(), tessel::CmdBoot0);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_TRUE(debug.Contains("BootDevice()\r\n"));
}

// The first argument does not reach the device: masks 0x0000 and 0xFFFF must give equal reports
// for the same pin word. A caller therefore cannot use the mask to protect pins.
TEST_F(OperationsTest, SetPinSendsTheSameReportWhateverTheMask) {
    ASSERT_EQ(SetPIN(0x0000, 0x0C03), 1);
    Bytes first = LastReport();
    ASSERT_EQ(SetPIN(0xFFFF, 0x0C03), 1);
    Bytes second = LastReport();
    // The sequence byte can differ from one command to the next, so it is cleared in both reports
    // before they are compared.
    first[tessel::out::kSequence] = second[tessel::out::kSequence] = 0;
    EXPECT_EQ(first, second);
    EXPECT_TRUE(debug.Contains("Setting PINs 0C03...\n"));
}

// ---- Transfers against the simulated firmware ------------------------------------------------

TEST_F(OperationsTest, CalibrationMemoryRoundTripThroughRawTransfers) {
    const std::uint8_t writeEnable = 0x06;
    // Command byte 0x02, then address 0x2A, then the four data bytes that the read and Peek below
    // must find at 0x2A.
    const Bytes write = {0x02, 0x2A, 0xD2, 0x04, 0x00, 0x00};
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 10, &writeEnable, 1, nullptr, 0), 1);
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, write.data(), 6, nullptr, 0), 1);
    // Starts with bit 0 set so that the loop asks the memory at least once.
    std::uint8_t status = 0x01;
    const std::uint8_t readStatus = 0x05;
    int polls = 0;
    // The transfer returning 1 does not mean the memory has finished writing. Bit 0 of its status
    // byte stays set until then, so reading back before it clears could give old data.
    while (status & 0x01) {
        ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 10, &readStatus, 1, &status, 1), 1);
        // Turns a status bit that never clears into a failure at the 1000th poll instead of an
        // endless loop.
        ASSERT_LT(++polls, 1000);
    }
    const Bytes read = {0x03, 0x2A};
    // Filled with a pattern that is not the expected data, so a call that returns 1 without
    // filling the buffer is noticed.
    std::uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, value, 4), 1);
    EXPECT_EQ(Bytes(value, value + 4), (Bytes{0xD2, 0x04, 0x00, 0x00}));
    EXPECT_EQ(firmware->CalibrationMemory().Peek(0x2A, 4), (Bytes{0xD2, 0x04, 0x00, 0x00}));
    EXPECT_TRUE(debug.Contains("Writing to SPI...\n"));
    EXPECT_TRUE(debug.Contains("Valid SPI Response.\nSPI Complete.\n"));
}

// The transfer itself succeeds and returns 1, but the memory drops a write that no 0x06 command
// came before. The four bytes at 0x32 stay 0xFF. The return value speaks for the exchange with the
// device, not for the effect on the memory.
TEST_F(OperationsTest, MemoryIgnoresAWriteWithoutWriteEnable) {
    const Bytes write = {0x02, 0x32, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, write.data(), 6, nullptr, 0), 1);
    EXPECT_EQ(firmware->CalibrationMemory().Peek(0x32, 4), Bytes(4, 0xFF));
}

// The device still sends reports but never answers the transfer. With 4 bytes wanted back the call
// waits kResponseWaitMs, fails and zeroes the caller's buffer, so the 0xAA filling must be gone.
// With nothing wanted back there is no answer to wait for, and the same ignored command counts as
// a success.
TEST_F(OperationsTest, ATransferWithoutAnswerFailsAfterTenSecondsWithZeros) {
    device->IgnoreCommand(tessel::CmdSpiTransfer);
    const Bytes read = {0x03, 0x2A};
    std::uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, value, 4), 0);
    EXPECT_GE(elapsedSince(start), tessel::kResponseWaitMs);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(Bytes(value, value + 4), Bytes(4, 0));
    EXPECT_TRUE(debug.Contains("Invalid SPI Response.\nSPI Complete.\n"));

    // Nothing wanted back: done after the report wait.
    EXPECT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, nullptr, 0), 1);
    // The failed call above left kErrorInternalError, so 0 shows that a success clears the last
    // error.
    EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST_F(OperationsTest, ACorruptedAnswerLengthFailsAndGivesZeros) {
    // The answer's length field then reads 0x01E6, which is 486 and one more than the largest
    // length that is accepted, 485. The length in the debug line is that value in hexadecimal.
    device->Corrupt(sim::Corruption::SpiLength, 1000000);
    const Bytes read = {0x03, 0x00};
    // Puts recognizable data at the address being read, so the zeros expected in the buffer can
    // only come from the failure and not from the memory.
    firmware->CalibrationMemory().Poke(0, {0x12, 0x34, 0x56, 0x78});
    std::uint8_t value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, value, 4), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(Bytes(value, value + 4), Bytes(4, 0));
    EXPECT_TRUE(debug.Contains("HID: Corrupted Data Length (0x01E6)\n"));
    EXPECT_TRUE(debug.Contains("Invalid SPI Response.\nSPI Complete.\n"));

    // The same through the command channel's write-then-read exchange.
    std::fill(std::begin(value), std::end(value), 0xAA);
    // No return value is looked at here; the last error and the zeroed buffer carry the failure.
    tessel::WriteReadSPI(2, 0, 0, 0, 25, read.data(), 2, value, 4);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(Bytes(value, value + 4), Bytes(4, 0));
}

// A write is done only when a report read after the command shows it taken. A device that is
// gone, takes no output report or sends no input report shows nothing; the caller hears so, and
// the command is never written later, when the device is back. (A device that still takes output
// reports gets the command at once, and only then.)
TEST_F(OperationsTest, WritesWithoutAReportAfterTheCommandFailAndAreNeverSentLater) {
    // Runs the five calls under each of three faults. A new operation that sends a command and
    // reports success belongs in the calls table, and a new way for the device to fall silent in
    // the faults table.
    const Bytes record = Range(40, 0x20);
    const Bytes page = Range(8);
    const Bytes write = {0x02, 0x2A, 0xD2, 0x04, 0x00, 0x00};
    std::uint8_t rx[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    struct Call {
        const char* name;
        std::uint16_t code;
        std::function<std::int32_t()> call;
    };
    const Call calls[] = {
        {"SetPIN", tessel::CmdSetPins, [] { return SetPIN(0xFFFF, 0x0C03); }},
        {"WriteFLASH", tessel::CmdWriteFlash, [&] { return WriteFLASH(0x100, 0, page.data(), 8); }},
        {"WriteCalibrate", tessel::CmdWriteCalibration, [&] { return WriteCalibrate(record.data()); }},
        {"WriteSPIEx, nothing wanted back", tessel::CmdSpiTransfer,
         [&] { return WriteSPIEx(2, 0, 0, 3, 25, write.data(), 6, nullptr, 0); }},
        {"WriteSPIEx, 4 bytes wanted back", tessel::CmdSpiTransfer,
         [&] { return WriteSPIEx(2, 0, 0, 3, 25, write.data(), 2, rx, 4); }},
    };
    // begin brings the fault about and end takes it away, after which the device must be usable
    // for the next call. error is the last error expected from the call made in between.
    struct Fault {
        const char* name;
        std::function<void(sim::TrevalonDevice&)> begin;
        std::function<void(sim::TrevalonDevice&)> end;
        platform::Dword error;
        std::size_t written;  // how often the device gets the command
    };
    // Taken before the first fault. As long as no command gets through, the SetPIN call in the
    // table must not change it.
    const std::uint16_t pinsBefore = firmware->PinWord();
    const Fault faults[] = {
        {"device gone",
         [](sim::TrevalonDevice& d) {
             // The call must not start until the library has noticed the loss; otherwise it could
             // fail by a timeout, with a different last error from kErrorDeviceNotConnected.
             d.Unplug();
             EXPECT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
         },
         [](sim::TrevalonDevice& d) {
             d.Plug();
             EXPECT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
         },
         platform::kErrorDeviceNotConnected, 0},
        {"output reports not taken",
         [](sim::TrevalonDevice& d) {
             // The count is read before holding starts. Once it has grown, a write is known to be
             // stuck, so the command that follows cannot slip through to the device.
             const std::uint64_t held = d.HeldWrites();
             d.HoldWrites(true);
             EXPECT_TRUE(testsupport::WaitPatiently([&] { return d.HeldWrites() > held; }));
         },
         [](sim::TrevalonDevice& d) { d.HoldWrites(false); }, platform::kErrorInternalError, 0},
        {"reads stalled", [](sim::TrevalonDevice& d) { d.StallReads(true); },
         [](sim::TrevalonDevice& d) { d.StallReads(false); }, platform::kErrorInternalError, 1},
    };
    for (const Fault& fault : faults) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(fault.name) + ", " + c.name);
            // Lets reports flow again after the previous fault, so that each call starts from a
            // working connection, and only then empties the log.
            SettleReports();
            device->ClearCommands();
            fault.begin(*device);
            // Clears what an earlier call left, so the error checked below must have been set by
            // this one.
            platform::SetLastError(0);
            EXPECT_EQ(c.call(), 0);
            EXPECT_EQ(platform::GetLastError(), fault.error);
            fault.end(*device);
            // With the fault gone, twenty more reports give a command that was kept back the time
            // to appear. If one were sent late, the count below would be 1 instead of 0.
            SettleReports(20);
            EXPECT_EQ(device->CountCommands(c.code), fault.written);
            // With stalled reads the device does get the command, so SetPIN may change the pins
            // even though its caller is told that it failed. The pin word is therefore compared
            // only for the other two faults.
            if (fault.written == 0) {
                EXPECT_EQ(firmware->PinWord(), pinsBefore);
            }
        }
    }
    // Filled with 0xAA at the start, so the zeros come from the failed calls that wanted 4 bytes
    // back.
    EXPECT_EQ(Bytes(rx, rx + 4), Bytes(4, 0));
}

// Two rules for a device that stays busy: a transfer gives up after kBusyBoundMs without sending
// anything, while a flash write stops waiting at its own limit and sends its command all the same.
TEST_F(OperationsTest, ADeviceThatStaysBusyNoLongerHangsTransfers) {
    device->StayBusy(true);
    SettleReports();
    const Bytes read = {0x03, 0x2A};
    std::uint8_t value[4] = {};
    {
        // Nothing is sent when the wait gives up, so no other wait can miss its report: faster.
        testsupport::FastClock giveUpSooner(50.0);
        // Only the lower bound is checked. An upper bound would depend on how loaded the machine
        // is, all the more so with the clock running fast.
        const std::uint32_t start = platform::GetTickCount();
        EXPECT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, value, 4), 0);
        EXPECT_GE(elapsedSince(start), tessel::kBusyBoundMs);
    }
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(device->CountCommands(tessel::CmdSpiTransfer), 0u);
    EXPECT_TRUE(debug.Contains("Waiting for previous command to complete..."));

    // Flash writes have a limit of their own and go ahead after it.
    const Bytes data = Range(4);
    // giveUpSooner has ended with its block, because this call does send a command and has to see
    // the report that follows it.
    EXPECT_EQ(WriteFLASH(0, 0, data.data(), 4), 1);
    EXPECT_TRUE(debug.Contains("Done.  (timeout)\n"));
    EXPECT_EQ(device->CountCommands(tessel::CmdWriteFlash), 1u);
    device->StayBusy(false);
}

// A bad argument is refused with last error 87 before anything is sent or waited for.
TEST_F(OperationsTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // The limits follow from the payload offsets. SPI data starts at 27 and may have 250 bytes,
    // batch data starts at 125 and may have 152, and TEDS data starts at 19, where 259 bytes are
    // refused. In the first two, 27 + 250 and 125 + 152 both end at 277.
    const Bytes big(300, 0x11);
    // Longer than the 486 bytes asked for below, so if such a length were accepted, the answer
    // would still fit and the test would fail cleanly.
    std::uint8_t rx[600] = {};
    // Each lambda says whether the call gave its failure value. The calls without a result, such
    // as GetProductNameStruct, just return true, which leaves the last error and the command log
    // as the evidence. Failure values differ: 0 for most of these, 0xFFFF for an ADC channel and
    // kWaitFailed for the layout.
    ExpectRefusedBeforeSending({
        {"SPI data past the report", [&] { return WriteSPIEx(2, 0, 0, 3, 25, big.data(), 251, nullptr, 0) == 0; }},
        {"SPI answer longer than a response", [&] { return WriteSPIEx(2, 0, 0, 3, 25, big.data(), 2, rx, 486) == 0; }},
        {"SPI data without a buffer", [] { return WriteSPIEx(2, 0, 0, 3, 25, nullptr, 2, nullptr, 0) == 0; }},
        {"SPI answer without a buffer", [&] { return WriteSPIEx(2, 0, 0, 3, 25, big.data(), 2, nullptr, 4) == 0; }},
        {"WriteSPI answer longer than a response", [&] { return WriteSPI(2, 0, 3, 25, big.data(), 2, rx, 486) == 0; }},
        {"batch list into the data block",
         [&] { return BatchSPI(2, 0, 0, 3, 25, big.data(), 100, nullptr, 0, nullptr, 0) == 0; }},
        {"batch data past the report",
         [&] { return BatchSPI(2, 0, 0, 3, 25, big.data(), 1, big.data(), 153, nullptr, 0) == 0; }},
        {"batch list without a buffer", [] { return BatchSPI(2, 0, 0, 3, 25, nullptr, 3, nullptr, 0, nullptr, 0) == 0; }},
        {"TEDS data past the report", [&] { return WriteTEDS(1, big.data(), 259, nullptr, 0) == 0; }},
        {"TEDS answer without a buffer", [&] { return WriteTEDS(1, big.data(), 2, nullptr, 2) == 0; }},
        {"flash data without a buffer", [] { return WriteFLASH(0, 0, nullptr, 4) == 0; }},
        {"flash read without a buffer", [] { return ReadFLASH(0, nullptr, 4) == 0; }},
        {"ADC channel 4", [] { return GetADCIn(4) == 0xFFFF; }},
        {"product name without a record", [] {
             GetProductNameStruct(nullptr);
             return true;
         }},
        {"layout without a record", [] { return GetLayoutStruct(nullptr) == platform::kWaitFailed; }},
        {"Veyra words without a buffer", [] {
             GetVeyraStruct(nullptr);
             return true;
         }},
        {"calibration write without a record", [] { return WriteCalibrate(nullptr) == 0; }},
        {"calibration read without a record", [] { return ReadCalibrate(nullptr) == 0; }},
    });
    // The largest that fit go out.
    EXPECT_EQ(WriteSPIEx(2, 0, 0, 3, 25, big.data(), 250, rx, 485), 1);
    // 99 list bytes and the 0xFF that closes them fill offsets 25 to 124, right up to the data
    // block at 125. That is why 100 list bytes are refused above.
    EXPECT_EQ(BatchSPI(2, 0, 0, 3, 25, big.data(), 99, big.data(), 152, nullptr, 0), 1);
}

// Writing and reading treat too great a length differently: WriteFLASH cuts 300 bytes to 256 and
// returns 1, whereas ReadFLASH refuses 257 with kErrorInvalidParameter. A caller with more than a
// page has to split the write itself.
TEST_F(OperationsTest, FlashWriteAndReadBack) {
    const Bytes page = Range(300);
    ASSERT_EQ(WriteFLASH(0x1000, 0, page.data(), 300), 1);
    EXPECT_EQ(firmware->Flash(0x1000, 257), [&] {
        Bytes expected(page.begin(), page.begin() + 256);
        // Byte 257 must still be 0xFF. Range(300) holds 1 at that index, so a write that ran past
        // the page would show.
        expected.push_back(0xFF);
        return expected;
    }());
    std::uint8_t buffer[1000];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(ReadFLASH(0x1000, buffer, 256), 1);
    EXPECT_EQ(Bytes(buffer, buffer + 256), Bytes(page.begin(), page.begin() + 256));
    // The byte after the 256 asked for keeps its filling, which shows that the read writes no
    // further than the given length.
    EXPECT_EQ(buffer[256], 0xEE);
    // One answer holds a page: a longer read is refused whole, nothing sent, nothing written.
    for (const std::uint32_t length : {257u, 1000u}) {
        SCOPED_TRACE(length);
        device->ClearCommands();
        std::memset(buffer, 0xEE, sizeof buffer);
        platform::SetLastError(0);
        EXPECT_EQ(ReadFLASH(0x1000, buffer, length), 0);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(device->CountCommands(tessel::CmdReadFlash), 0u);
    }
    EXPECT_TRUE(debug.Contains("Writing to FLASH at 00001000...\n"));
    EXPECT_TRUE(debug.Contains("Reading from FLASH...\nCommand Sent.  Waiting for FLASH Response...\n"));
}

// Two ways to fail with the same last error: the device reports an error for the command, which
// also shows a message box, or it never answers.
TEST_F(OperationsTest, FlashCommandErrorsAndAMissingReadAnswerFail) {
    const Bytes data = Range(4);
    device->FailNextCommand();
    EXPECT_EQ(WriteFLASH(0, 0, data.data(), 4), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_TRUE(debug.Contains("Command Error..."));
    // Stops the test if there is no box, since the lines below index the first one.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, u"Error in WriteFLASH\n");
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Error");
    EXPECT_EQ(boxes.Boxes()[0].flags, platform::kMbOk);

    // Without an answer the buffer would only hold an earlier read: that is a failure.
    device->IgnoreCommand(tessel::CmdReadFlash);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(ReadFLASH(0, buffer, 8), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
}

// The first two bytes go ahead of the data. After 0F 10 CA FE has been written, sending F0 10 and
// asking for two bytes gives CA FE back. With nothing wanted back the write passes no buffer and a
// length of 0.
TEST_F(OperationsTest, TedsWriteAndRead) {
    const Bytes write = {0x0F, 0x10, 0xCA, 0xFE};
    ASSERT_EQ(WriteTEDS(1, write.data(), 4, nullptr, 0), 1);
    const Bytes read = {0xF0, 0x10};
    std::uint8_t answer[2] = {};
    ASSERT_EQ(WriteTEDS(1, read.data(), 2, answer, 2), 1);
    EXPECT_EQ(Bytes(answer, answer + 2), (Bytes{0xCA, 0xFE}));
    EXPECT_TRUE(debug.Contains("Writing to TEDS...\n"));
    EXPECT_TRUE(debug.Contains("Valid TEDS Response.\nTEDS Complete.\n"));

    device->IgnoreCommand(tessel::CmdTeds);
    EXPECT_EQ(WriteTEDS(1, read.data(), 2, answer, 2), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_TRUE(debug.Contains("Invalid TEDS Response.\nTEDS Complete.\n"));
}

// ---- Pins, state and records -----------------------------------------------------------------

TEST_F(OperationsTest, PinWordRoundTripAndItsFailureValues) {
    ASSERT_EQ(SetPIN(0xFFFF, 0x0C03), 1);
    EXPECT_EQ(firmware->PinWord(), 0x0C03);
    EXPECT_EQ(GetPIN(), 0x0C03);
    EXPECT_EQ(platform::GetLastError(), 0u);

    // The fault makes the device report the pin word with bit 15 set as well. GetPIN must hand on
    // what the device says, 0x8C03, and not the 0x0C03 that was set before.
    firmware->SetPinReadBackFault(true);
    EXPECT_EQ(GetPIN(), 0x8C03);
    firmware->SetPinReadBackFault(false);

    device->FailNextCommand();
    // The two failures give different values: 0xFFFF when the device reports a command error, and
    // 0 when no answer comes. As 0 can also be a real pin word, a caller has to look at the last
    // error to tell them apart.
    EXPECT_EQ(GetPIN(), 0xFFFF);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(boxes.Boxes().back().text, u"Error in GetPIN\n");

    device->IgnoreCommand(tessel::CmdGetPins);
    EXPECT_EQ(GetPIN(), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    // GetPIN logs the same lines as an SPI transfer when its answer does not come, so this text
    // alone does not tell which operation failed.
    EXPECT_TRUE(debug.Contains("Invalid SPI Response.\nSPI Complete.\n"));
}

TEST_F(OperationsTest, CalibrationRecordRoundTrip) {
    const Bytes record = Range(40, 0x80);
    ASSERT_EQ(WriteCalibrate(record.data()), 1);
    EXPECT_TRUE(debug.Contains("Setting Calibrate...\n"));
    std::uint8_t back[40] = {};
    ASSERT_EQ(ReadCalibrate(back), 1);
    EXPECT_EQ(Bytes(back, back + 40), record);

    device->FailNextCommand();
    // A command error gives -1 here, unlike the 0 of most other operations. A read that gets no
    // answer gives 0, which a later test checks.
    EXPECT_EQ(ReadCalibrate(back), -1);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
}

// Suspending ends the initialized state but is no boot, so after both calls the firmware must have
// counted exactly one.
TEST_F(OperationsTest, BootLeavesTheBusAndComesBackInitializedSuspendStops) {
    SuspendDevice();
    EXPECT_EQ(platform::GetLastError(), 0u);
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsDeviceInitialized() == 0; }));
    BootDevice(0);
    EXPECT_EQ(platform::GetLastError(), 0u);
    // The device has to be seen leaving the bus first. Waiting only for it to be online could be
    // met by the time before the reboot.
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1 && IsDeviceInitialized() == 1; }));
    EXPECT_EQ(firmware->Boots(), 1u);
}

TEST_F(OperationsTest, ProductNameAfterAReconnectionComesFromTheStore) {
    device->Unplug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
    device->Plug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
    // Emptied only after the reconnection, so a name request sent while connecting would not
    // count. The 0 below then means that GetProductNameStruct itself asked the device nothing.
    device->ClearCommands();
    std::uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    GetProductNameStruct(record);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + TESSEL_PRODUCT_NAME_OFFSET), "Trevalon-200");
    EXPECT_EQ(device->CountCommands(tessel::CmdGetProductName), 0u);
}

TEST_F(OperationsTest, LiveValuesAndAdcSwitch) {
    device->SetAdc(3, 0x2ABC);
    device->SetGpioIn(0x0455);
    // The values travel in the device's input reports, so they reach the getters some time after
    // they are set. Both are polled together until a report has brought them.
    ASSERT_TRUE(testsupport::WaitPatiently([] { return GetADCIn(3) == 0x2ABC && GetGPIOIn() == 0x0455; }));
    EXPECT_EQ(GetADCIn(4), 0xFFFF);
    EXPECT_EQ(XMOS_EnableADC(0), 0u);
    // XMOS_EnableADC returning 0 is not taken as proof that the command has been handled; the
    // firmware's state is read only once the command is in the log.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdDisableAdc) == 1; }));
    EXPECT_FALSE(firmware->AdcEnabled());
    EXPECT_EQ(XMOS_EnableADC(1), 0u);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdEnableAdc) == 1; }));

    SetGPIOOut(0x0003);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdSetGpio) == 1; }));
    // The output word travels with a command, so it is read from the last command received rather
    // than from the firmware.
    EXPECT_EQ(device->Commands().back().gpioOut, 0x0003);
    // The library keeps this word for later commands, so it is set back to 0.
    SetGPIOOut(0);
}

TEST_F(OperationsTest, VeyraWordsBothWays) {
    // Leaves a value other than 0. WriteVeyra returns 0 whether or not it sent anything, so a last
    // error that changes to 0 is the only sign of success a caller gets.
    platform::SetLastError(1234);
    EXPECT_EQ(WriteVeyra(7, 8, 9), 0);  // always 0: the device does not answer it
    EXPECT_EQ(platform::GetLastError(), 0u);  // sent
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdWriteVeyra) == 1; }));
    EXPECT_EQ(firmware->LastVeyraWrite().value, 7u);

    firmware->PushVeyraReport(0xDEADBEEF, 42);
    std::uint32_t words[2] = {};
    // The report arrives on its own and not as an answer to a call, so the words are fetched again
    // until both have their new values.
    ASSERT_TRUE(testsupport::WaitPatiently([&] {
        GetVeyraStruct(words);
        return words[0] == 0xDEADBEEF && words[1] == 42;
    }));
}

TEST_F(OperationsTest, LayoutRequestGetsNoAnswer) {
    RequestLayoutStruct();
    std::uint8_t record[TESSEL_LAYOUT_RECORD_SIZE];
    // Filled so that the 0 expected in the first byte shows that GetLayoutStruct clears the record
    // when the wait runs out.
    std::memset(record, 0xEE, sizeof record);
    platform::SetLastError(testsupport::kLeftOver);
    // The failure comes back as the wait result kWaitTimeout, while the last error holds
    // kErrorInternalError. A caller must not expect the same number in both places.
    EXPECT_EQ(GetLayoutStruct(record), platform::kWaitTimeout);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(LastCode(), tessel::CmdRequestLayout);
}

// ---- The DSP module's command channel -------------------------------------------------------

// A DSP module that answers "STAT" with a status block, led by the filler it is given.
class StatusModule : public sim::SpiTarget {
public:
    // The lead is what the answer begins with, ahead of "STAT". Tests choose it to see which
    // filler the library skips and which makes it refuse the answer.
    explicit StatusModule(Bytes lead) : lead_(std::move(lead)) {}
    // Gives the same answer to every frame, whatever was sent, and keeps the sent bytes so that a
    // test can check the order of the transfers.
    std::vector<std::uint8_t> Transfer(const sim::SpiFrame& frame) override {
        const std::string text(frame.tx.begin(), frame.tx.end());
        frames.push_back(text);
        Bytes answer = lead_;
        answer.insert(answer.end(), {'S', 'T', 'A', 'T'});
        for (std::uint32_t i = 0; i < 16; ++i) {
            // Sixteen words that differ in their last byte, sent high byte first: word 1 is 01 02
            // 03 01. A wrong byte order or a shift by one word would show in the block.
            const std::uint32_t word = 0x01020300u + i;
            answer.insert(answer.end(), {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                         static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
        }
        // Cuts the answer to the length asked for, or pads it with zeros. With a lead of 6 bytes
        // the full answer is 6 + 4 + 64 = 74 bytes, so a longer lead pushes the last word out.
        answer.resize(frame.rxLength, 0);
        return answer;
    }
    // The bytes sent in each transfer, oldest first.
    std::vector<std::string> frames;

private:
    Bytes lead_;
};

// The status query gives up when its three transfers took 2500 ms: run it slowly enough that a
// loaded machine does not get there.
constexpr double kStatusClockRate = 2.0;

TEST_F(OperationsTest, DspStatusStripsFillerPairs) {
    testsupport::FastClock slower(kStatusClockRate);
    // Three pairs of equal bytes ahead of "STAT". 00 00, AA AA and 33 33 must all be skipped, or
    // the words in the block would be shifted.
    auto module = std::make_shared<StatusModule>(Bytes{0x00, 0x00, 0xAA, 0xAA, 0x33, 0x33});
    firmware->AttachDspModule(2, module);
    std::uint32_t block[16] = {};
    ASSERT_EQ(XMOS_DSP_STAT(block), 1);
    EXPECT_EQ(block[0], 0x01020300u);
    EXPECT_EQ(block[14], 0x0102030Eu);  // the last word was cut off by the filler
    ASSERT_EQ(module->frames.size(), 3u);  // "STAT", the four zeros (not a memory command), "RD"
    EXPECT_EQ(module->frames[0], "STAT");
    EXPECT_EQ(module->frames[2], "RD");
}

TEST_F(OperationsTest, DspStatusWithoutTheReadPrefixAndWithAWrongAnswer) {
    testsupport::FastClock slower(kStatusClockRate);
    auto module = std::make_shared<StatusModule>(Bytes{0x00, 0x00});
    firmware->AttachDspModule(2, module);
    // A value of 2 is not kept: it reads back as 0, whereas 1 reads back as 1. The status query
    // must work with the prefix off too.
    XMOSSPI_SetReadPrefix(2);
    EXPECT_EQ(XMOSSPI_GetReadPrefix(), 0);
    std::uint32_t block[16] = {};
    EXPECT_EQ(XMOS_DSP_STAT(block), 1);
    EXPECT_EQ(block[1], 0x01020301u);
    // The prefix is a setting of the library and not of one call, so it is turned on again before
    // the next query.
    XMOSSPI_SetReadPrefix(1);
    EXPECT_EQ(XMOSSPI_GetReadPrefix(), 1);

    // The pair 11 11 is not skipped like the filler in the test above, so the query fails although
    // "STAT" and the words follow it.
    auto wrong = std::make_shared<StatusModule>(Bytes{0x00, 0x00, 0x11, 0x11});
    firmware->AttachDspModule(2, wrong);
    // Removes the words of the query that worked, so the 0 below shows that nothing of the refused
    // answer was copied.
    std::memset(block, 0, sizeof block);
    EXPECT_EQ(XMOS_DSP_STAT(block), 0);
    EXPECT_EQ(block[0], 0u);
}

TEST_F(OperationsTest, DspStatusGivesUpWhenTheExchangeTakes2500Milliseconds) {
    testsupport::FastClock slower(kStatusClockRate);
    firmware->AttachDspModule(2, std::make_shared<StatusModule>(Bytes{0x00, 0x00}));
    // The module keeps its busy line up: the answer is fetched after 3000 ms, too late.
    device->SetGpioInBits(0x0002, true);
    std::uint32_t block[16] = {};
    const std::uint32_t start = platform::GetTickCount();
    platform::SetLastError(testsupport::kLeftOver);
    // The answer itself is a good one, but the exchange took longer than 2500 ms, so the query
    // fails and leaves the block at zero.
    EXPECT_EQ(XMOS_DSP_STAT(block), 0);
    EXPECT_GE(elapsedSince(start), 2500u);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_EQ(block[1], 0u);
    device->SetGpioInBits(0x0002, false);
}

TEST_F(OperationsTest, WriteReadSpiSendsWhatIsAskedFor) {
    auto module = std::make_shared<StatusModule>(Bytes{});
    firmware->AttachDspModule(2, module);
    const Bytes command = {'B', 'O', 'O', 'T', 0x0B, 0x00};
    std::uint8_t answer[14] = {};
    // A length of 0 leaves out that half of the exchange. This call only sends its six bytes, and
    // the next one only reads, which the module sees as a frame "RD". That makes two frames in
    // all.
    tessel::WriteReadSPI(2, 2, 0, 0, 100, command.data(), 6, answer, 0);
    tessel::WriteReadSPI(2, 2, 0, 0, 100, nullptr, 0, answer, 14);
    ASSERT_EQ(module->frames.size(), 2u);
    // The length is given because the command ends in a zero byte, at which a plain C string would
    // stop after five characters.
    EXPECT_EQ(module->frames[0], std::string("BOOT\x0B\x00", 6));
    EXPECT_EQ(module->frames[1], "RD");

    // The module's busy line stays up: the answer is fetched anyway after 3 s.
    device->SetGpioInBits(0x0002, true);
    // The busy line reaches the library through input reports, so some must pass before the call;
    // otherwise it could still see the line down and not wait.
    SettleReports();
    const std::uint32_t start = platform::GetTickCount();
    tessel::WriteReadSPI(2, 2, 0, 0, 100, nullptr, 0, answer, 14);
    EXPECT_GE(elapsedSince(start), tessel::kModuleAnswerWaitMs);
    // One more frame than before: the wait ran out, and the read was made all the same.
    EXPECT_EQ(module->frames.size(), 3u);
    device->SetGpioInBits(0x0002, false);
}

// ---- The last error of every export ----------------------------------------------------------

TEST_F(OperationsTest, EverySuccessLeavesLastErrorZero) {
    testsupport::FastClock slower(kStatusClockRate);  // for the status query's time limit
    firmware->AttachDspModule(2, std::make_shared<StatusModule>(Bytes{0x00, 0x00}));
    const Bytes read = {0x03, 0x2A};
    const Bytes enable = {0x06};
    const Bytes tedsWrite = {0x0F, 0x10, 0xCA, 0xFE};
    const Bytes calibration = Range(40);
    std::uint8_t rx[40] = {};
    std::uint8_t name[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    std::uint8_t layout[TESSEL_LAYOUT_RECORD_SIZE] = {};
    std::uint32_t words[2] = {};
    std::uint32_t block[TESSEL_DSP_STATUS_WORDS] = {};
    // An entry has a name, a call that says whether the result was right, the expected last error
    // and, where needed, a step before and a step after. The order counts: GetPIN expects the
    // 0x0C03 that SetPIN has just written, IsDeviceInitialized comes ahead of SuspendDevice, which
    // ends that state, and BootDevice is last because the device leaves the bus. XMOS_DSP_STAT
    // also takes a null block, and still returns 1.
    ExpectLastErrors({
        {"WriteSPIEx", [&] { return WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, rx, 4) == 1; }, 0},
        {"WriteSPI", [&] { return WriteSPI(2, 0, 3, 10, enable.data(), 1, nullptr, 0) == 1; }, 0},
        {"BatchSPI", [&] { return BatchSPI(2, 0, 0, 3, 25, read.data(), 2, nullptr, 0, rx, 3) == 1; }, 0},
        {"WriteFLASH", [&] { return WriteFLASH(0x100, 0, calibration.data(), 4) == 1; }, 0},
        {"ReadFLASH", [&] { return ReadFLASH(0x100, rx, 4) == 1; }, 0},
        {"WriteTEDS", [&] { return WriteTEDS(1, tedsWrite.data(), 4, nullptr, 0) == 1; }, 0},
        {"XMOSSPI_SetReadPrefix", [] {
             XMOSSPI_SetReadPrefix(1);
             return true;
         }, 0},
        {"XMOSSPI_GetReadPrefix", [] { return XMOSSPI_GetReadPrefix() == 1; }, 0},
        {"SetPIN", [] { return SetPIN(0xFFFF, 0x0C03) == 1; }, 0},
        {"GetPIN", [] { return GetPIN() == 0x0C03; }, 0},
        {"SetGPIOOut", [] {
             SetGPIOOut(0);
             return true;
         }, 0},
        {"GetGPIOIn", [] { return (GetGPIOIn() & 0x0400) != 0; }, 0},
        {"GetADCIn", [] { return GetADCIn(0) != 0xFFFF; }, 0},
        {"XMOS_EnableADC", [] { return XMOS_EnableADC(1) == 0; }, 0},
        {"IsDeviceInitialized", [] { return IsDeviceInitialized() == 1; }, 0},
        {"GetProductNameStruct", [&] {
             GetProductNameStruct(name);
             return std::string(reinterpret_cast<const char*>(name + TESSEL_PRODUCT_NAME_OFFSET)) == "Trevalon-200";
         }, 0},
        {"RequestLayoutStruct", [] {
             RequestLayoutStruct();
             return true;
         }, 0},
        // The wait is for an answer to the command sent last: here one that was answered.
        {"GetLayoutStruct", [&] { return GetLayoutStruct(layout) == 0; }, 0, [] { GetPIN(); }},
        {"GetVeyraStruct", [&] {
             GetVeyraStruct(words);
             return true;
         }, 0},
        {"WriteVeyra", [] { return WriteVeyra(7, 8, 9) == 0; }, 0},
        {"WriteCalibrate", [&] { return WriteCalibrate(calibration.data()) == 1; }, 0},
        {"ReadCalibrate", [&] { return ReadCalibrate(rx) == 1; }, 0},
        {"XMOS_DSP_STAT", [&] { return XMOS_DSP_STAT(block) == 1 && block[0] == 0x01020300u; }, 0},
        {"XMOS_DSP_STAT without a block", [] { return XMOS_DSP_STAT(nullptr) == 1; }, 0},
        {"SuspendDevice", [] {
             SuspendDevice();
             return true;
         }, 0},
        {"BootDevice", [] {
             BootDevice(1);
             return true;
         }, 0, {}, [] {
             ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1 && IsDeviceInitialized() == 1; }));
         }},
    });
}

TEST_F(OperationsTest, EveryFailureLeavesItsReason) {
    const Bytes read = {0x03, 0x2A};
    const Bytes enable = {0x06};
    const Bytes calibration = Range(40);
    std::uint8_t rx[40] = {};
    std::uint8_t name[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    std::uint32_t block[TESSEL_DSP_STATUS_WORDS] = {};
    // Goes before a call and stalls the reports, so the device may take the command but the caller
    // never sees a report after it.
    const auto noReport = [this] { device->StallReads(true); };
    // Must follow each entry that uses noReport. It waits for reports to flow again, so that the
    // next entry does not fail from the earlier stall.
    const auto reportsAgain = [this] {
        device->StallReads(false);
        SettleReports();
    };
    // Affects just the next command, so these entries need no step to undo it.
    const auto commandError = [this] { device->FailNextCommand(); };
    // The same code also stands for a command error reported by the device, so the last error
    // alone does not separate the two.
    const platform::Dword noAnswer = platform::kErrorInternalError;
    ExpectLastErrors({
        {"WriteSPIEx, no report after it", [&] { return WriteSPIEx(2, 0, 0, 3, 25, read.data(), 2, rx, 4) == 0; },
         noAnswer, noReport, reportsAgain},
        {"WriteSPI, no report after it", [&] { return WriteSPI(2, 0, 3, 10, enable.data(), 1, nullptr, 0) == 0; },
         noAnswer, noReport, reportsAgain},
        {"BatchSPI, no report after it",
         [&] { return BatchSPI(2, 0, 0, 3, 25, read.data(), 2, nullptr, 0, rx, 3) == 0; }, noAnswer, noReport,
         reportsAgain},
        {"WriteTEDS, no report after it", [&] { return WriteTEDS(1, read.data(), 2, rx, 2) == 0; }, noAnswer,
         noReport, reportsAgain},
        {"XMOS_EnableADC, no report after it", [] { return XMOS_EnableADC(1) == platform::kWaitTimeout; }, noAnswer,
         noReport, reportsAgain},
        {"WriteFLASH, command error", [&] { return WriteFLASH(0x100, 0, calibration.data(), 4) == 0; }, noAnswer,
         commandError},
        {"ReadFLASH, command error", [&] { return ReadFLASH(0x100, rx, 4) == 0; }, noAnswer, commandError},
        {"SetPIN, command error", [] { return SetPIN(0xFFFF, 0x0C03) == 0; }, noAnswer, commandError},
        {"GetPIN, command error", [] { return GetPIN() == 0xFFFF; }, noAnswer, commandError},
        {"BootDevice, command error", [] {
             BootDevice(1);
             return true;
         }, noAnswer, commandError},
        {"SuspendDevice, command error", [] {
             SuspendDevice();
             return true;
         }, noAnswer, commandError},
        {"WriteCalibrate, command error", [&] { return WriteCalibrate(calibration.data()) == 0; }, noAnswer,
         commandError},
        {"ReadCalibrate, command error", [&] { return ReadCalibrate(rx) == -1; }, noAnswer, commandError},
        {"GetProductNameStruct, none stored and no answer", [&] {
             GetProductNameStruct(name);
             return name[TESSEL_PRODUCT_NAME_OFFSET] == 0;
         }, noAnswer, [this] {
             {
                 // With a name in the store the call would succeed without asking the device. The
                 // store is zeroed under its lock, and the request is then ignored, so neither
                 // source can give a name.
                 std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
                 std::memset(tessel::State().productNameStore, 0, tessel::kProductNameRecordSize);
             }
             device->IgnoreCommand(tessel::CmdGetProductName);
         }, [this] { device->IgnoreCommand(tessel::CmdGetProductName, false); }},
        {"XMOS_DSP_STAT, an answer that is not the status", [&] { return XMOS_DSP_STAT(block) == 0; }, noAnswer,
         [this] { firmware->AttachDspModule(2, std::make_shared<StatusModule>(Bytes{0x00, 0x00, 0x11, 0x11})); }},
    });
}

// ---- Failure values and timing rules, one table each ------------------------------------------

TEST_F(OperationsTest, ReadFlashFailsUnlessEveryByteAskedForArrived) {
    // A read that leaves bytes of an earlier transfer in the store.
    const Bytes earlier = {0x03, 0x00};
    std::uint8_t memory[8] = {};
    // These bytes end up in the library's store through the transfer below. If a spoiled flash
    // read copied from the store anyway, C1 to C8 would appear in the caller's buffer.
    firmware->CalibrationMemory().Poke(0, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8});
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, earlier.data(), 2, memory, 8), 1);

    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"length field 257", [&] { device->Corrupt(sim::Corruption::FlashLength, 1000000); }},
        {"an answer of 4 bytes for 8",
         [&] {
             // Replaces the device's reply with one that is well formed but too short: the length
             // field at 276 says 4 and four bytes follow from 20, while the call asks for 8. Half
             // an answer must count as none.
             device->SetHandler(tessel::CmdReadFlash, [](const sim::ReceivedCommand&, sim::Reply& reply) {
                 reply.Respond(tessel::CmdReadFlash);
                 reply.Put16(276, 4);
                 const std::uint8_t four[4] = {1, 2, 3, 4};
                 reply.PutBytes(20, four, 4);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        std::uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(ReadFLASH(0x40, buffer, 8), 0);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
        EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(8, 0));  // nothing of the memory's bytes
        // Ends the corrupted length before the next case, whose own length of 4 has to arrive
        // unchanged.
        device->Corrupt(sim::Corruption::None);
    }
}

TEST_F(OperationsTest, FlashAnswersUpTo256BytesAreFiledAndLongerOnesAreCorrupt) {
    struct Case {
        std::uint16_t code;
        std::size_t lengthOffset;
        std::uint16_t length;
        bool corrupt;
        const char* line;
    };
    // Flash: at most 256; SPI and TEDS: below 486.
    const Case cases[] = {
        {0xF020, 276, 256, false, nullptr},
        {0xF020, 276, 257, true, "HID: Corrupted Data Length (0x0101)\n"},
        {0xF030, 24, 485, false, nullptr},
        {0xF031, 24, 486, true, "HID: Corrupted Data Length (0x01E6)\n"},
        {0xF330, 16, 485, false, nullptr},
        {0xF330, 16, 486, true, "TEDS: Corrupted Data Length (0x01E6)\n"},
    };
    // Feeds handmade reports straight into the filing code, so no device command is needed to
    // reach the exact limits.
    tessel::ResponseFiling filing;
    std::uint8_t sequence = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        debug.Clear();
        // The sequence goes up so that each report counts as new. The checksum covers only the
        // magic and the code: for 0xF020 the sum is 0x13472, and its low word inverted is 0xCB8D.
        // The length written next therefore leaves it valid.
        Bytes report = testsupport::DeviceReport(++sequence, 0x04, c.code);
        platform::WriteLe16(report.data() + c.lengthOffset, c.length);
        const tessel::FiledReport filed = filing.File(report.data(), report.size());
        EXPECT_TRUE(filed.answersCommand);
        EXPECT_EQ(filed.lengthCorrupt, c.corrupt);
        // A corrupt length is filed as 0, so code that copies dataLength bytes copies nothing. The
        // report still counts as the answer to the command.
        EXPECT_EQ(filed.dataLength, c.corrupt ? 0u : c.length);
        if (c.line != nullptr) {
            EXPECT_EQ(debug.Text(), c.line);
        }
    }
}

TEST_F(OperationsTest, TheStatusByteComesFromEveryReportEvenWithAWrongMagic) {
    tessel::ResponseFiling filing;
    Bytes report(514, 0);
    // The magic 0x4452 is stored low byte first, so a valid report has 0x52 here.
    report[2] = 0x53;  // not "RD"
    report[5] = 0x81;
    platform::WriteLe16(report.data() + 8, 0x0777);
    const tessel::FiledReport filed = filing.File(report.data(), report.size());
    EXPECT_FALSE(filed.magicValid);
    EXPECT_EQ(tessel::State().statusByte.load(), 0x81);
    // A report with a wrong magic gives its status byte but no other live value: 0x0777 at offset
    // 8 must not be taken over.
    EXPECT_NE(tessel::State().gpioInWord.load(), 0x0777);
    // The status byte is shared with the operations, and 0x81 has bit 0 set, one of the two bits
    // that WhileBusy below takes as busy.
    tessel::State().statusByte.store(0);
}

TEST_F(OperationsTest, EveryCommandErrorShowsItsOwnBoxAndFailureValue) {
    const Bytes record = Range(40);
    const Bytes data = Range(4);
    std::uint8_t buffer[40] = {};
    struct Case {
        const char16_t* text;
        // The wide result type holds the -1 of ReadCalibrate, the 0xFFFF of GetPIN and the 0 of
        // the others without turning one into another.
        std::function<std::int64_t()> call;
        std::int64_t failure;
    };
    const Case cases[] = {
        {u"Error in SetPIN\n", [] { return SetPIN(0, 1); }, 0},
        {u"Error in GetPIN\n", [] { return GetPIN(); }, 0xFFFF},
        {u"Error in BootDevice\n", [] { BootDevice(1); return 0; }, 0},
        {u"Error in SuspendDevice\n", [] { SuspendDevice(); return 0; }, 0},
        {u"Error in WriteCalibrate\n", [&] { return WriteCalibrate(record.data()); }, 0},
        {u"Error in ReadCalibrate\n", [&] { return ReadCalibrate(buffer); }, -1},
        {u"Error in WriteFLASH\n", [&] { return WriteFLASH(0, 0, data.data(), 4); }, 0},
        {u"Error in ReadFLASH\n", [&] { return ReadFLASH(0, buffer, 4); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        // Boxes pile up over the loop, so each case checks that the count grew by one and then
        // looks at the newest.
        const std::size_t shown = boxes.Boxes().size();
        debug.Clear();
        device->FailNextCommand();
        EXPECT_EQ(c.call(), c.failure);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
        EXPECT_TRUE(debug.Contains("Command Error...")) << debug.Text();
        ASSERT_EQ(boxes.Boxes().size(), shown + 1);
        EXPECT_EQ(boxes.Boxes().back().text, c.text);
        EXPECT_EQ(boxes.Boxes().back().caption, u"Error");
    }
    EXPECT_TRUE(debug.Contains("Command Sent.  Waiting for FLASH Response...\n"));  // ReadFLASH's second wait
}

// An operation that the device acknowledges returns no sooner than kSettleMs after its start. The
// last error is checked too, so that a failed call that took long does not pass for one that
// settled.
TEST_F(OperationsTest, AcknowledgedCommandsSettleFor200Milliseconds) {
    const Bytes record = Range(40);
    std::uint8_t buffer[40] = {};
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"SetPIN", [] { SetPIN(0, 3); }},
        {"GetPIN", [] { GetPIN(); }},
        {"WriteCalibrate", [&] { WriteCalibrate(record.data()); }},
        {"ReadCalibrate", [&] { ReadCalibrate(buffer); }},
        {"WriteFLASH", [&] { WriteFLASH(0, 0, record.data(), 4); }},
        {"SuspendDevice", [] { SuspendDevice(); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        const std::uint32_t start = platform::GetTickCount();
        call.second();
        EXPECT_EQ(platform::GetLastError(), 0u);
        EXPECT_GE(elapsedSince(start), tessel::kSettleMs);
    }
    // Transfers do not settle (at the real rate, so that a busy machine does not look slow).
    testsupport::FastClock realTime(1.0);
    const Bytes tx = {0x05};
    const std::uint32_t start = platform::GetTickCount();
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 10, tx.data(), 1, nullptr, 0), 1);
    EXPECT_LT(elapsedSince(start), tessel::kSettleMs);
}

TEST_F(OperationsTest, ReadsAndRecordQueriesWithoutAnAnswerFail) {
    std::uint8_t record[40] = {};
    // With no answer ReadCalibrate gives 0, not the -1 of a command error, so testing only for -1
    // would miss this failure.
    device->IgnoreCommand(tessel::CmdReadCalibration);
    EXPECT_EQ(ReadCalibrate(record), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    EXPECT_TRUE(debug.Contains("Invalid SPI Response.\nSPI Complete.\n"));

    // An ADC switch whose report never comes: 258.
    device->StallReads(true);
    EXPECT_EQ(XMOS_EnableADC(1), platform::kWaitTimeout);
    device->StallReads(false);
}

TEST_F(OperationsTest, BatchSpiWithAnAnswer) {
    firmware->CalibrationMemory().Poke(0x10, {0xB1, 0xB2, 0xB3});
    const Bytes list = {0x03, 0x10};
    std::uint8_t rx[3] = {};
    // The answer bytes come from address 0x10, poked above. No data block is given, which a null
    // pointer with length 0 allows.
    EXPECT_EQ(BatchSPI(2, 0, 0, 3, 25, list.data(), 2, nullptr, 0, rx, 3), 1);
    EXPECT_EQ(Bytes(rx, rx + 3), (Bytes{0xB1, 0xB2, 0xB3}));
    EXPECT_TRUE(debug.Contains("Command Sent.  Waiting for SPI Response...\nValid SPI Response.\nSPI Complete.\n"));
}

TEST_F(OperationsTest, ProductNameIsAskedForWhenNothingIsStored) {
    {
        // The lock is let go at the closing brace, so it is not held while the call below waits
        // for the device's answer.
        std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
        std::memset(tessel::State().productNameStore, 0, tessel::kProductNameRecordSize);
    }
    std::uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    GetProductNameStruct(record);
    // The name starts 16 bytes into the record; the offset is a literal here to check the layout
    // itself.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 16)), "Trevalon-200");
    EXPECT_EQ(device->CountCommands(tessel::CmdGetProductName), 1u);
}

// Runs an operation on its own thread while the device stays busy, and lets the device finish once
// the operation is waiting.
// Gives the result and the calling thread's last error.
template <typename Call>
std::pair<std::int64_t, platform::Dword> WhileBusy(sim::TrevalonDevice& device,
                                                   testsupport::DebugCapture& debug, Call call,
                                                   bool clearWhenWaiting) {
    device.StayBusy(true);
    // The call must not start until a report has shown the library that the device is busy.
    // Otherwise it would find the device ready and not wait.
    EXPECT_TRUE(testsupport::WaitPatiently([] { return (tessel::State().statusByte.load() & 0x03) != 0; }));
    std::pair<std::int64_t, platform::Dword> result;
    std::thread caller([&] {
        result.first = call();
        // The last error belongs to the thread that made the call, so it has to be read before
        // this thread ends.
        result.second = platform::GetLastError();
    });
    if (clearWhenWaiting) {
        // The debug text must be cleared before WhileBusy is called, or the line of an earlier
        // wait would end this one too soon.
        EXPECT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("Waiting for previous command to complete..."); }));
        device.StayBusy(false);
    }
    // result is written by the other thread, so it may be read only after the join.
    caller.join();
    device.StayBusy(false);
    return result;
}

TEST_F(OperationsTest, BusyWaitsEndByTheirRules) {
    std::uint8_t rx[4] = {};
    const Bytes tx = {0xF0, 0x00};
    const Bytes list = {0x05};
    struct Case {
        const char* name;
        std::function<std::int64_t()> call;
        bool clears;            // the device stops being busy while the operation waits
        // The text that closes the waiting line. It tells the endings apart: "(gave up)" means
        // nothing was sent, and a plain "Done." means the device became ready.
        const char* ending;
        std::int64_t result;
    };
    const Case cases[] = {
        {"BatchSPI gives up", [&] { return BatchSPI(2, 0, 0, 3, 10, list.data(), 1, nullptr, 0, nullptr, 0); },
         false, "Done.  (gave up)\n", 0},
        {"WriteTEDS gives up", [&] { return WriteTEDS(1, tx.data(), 2, rx, 2); }, false, "Done.  (gave up)\n", 0},
        {"WriteVeyra gives up", [&] { return WriteVeyra(1, 2, 3); }, false, "Done.  (gave up)\n", 0},
        {"WriteSPIEx goes on once the device is ready",
         [&] { return WriteSPIEx(2, 0, 0, 3, 10, list.data(), 1, nullptr, 0); }, true, "Done.\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debug.Clear();
        device->ClearCommands();
        // A wait that gives up sends nothing, so no other wait can miss its report: faster.
        std::optional<testsupport::FastClock> giveUpSooner;
        // The optional keeps the fast clock alive to the end of this pass. The case that does send
        // a command runs without it.
        if (!c.clears) giveUpSooner.emplace(50.0);
        const auto result = WhileBusy(*device, debug, c.call, c.clears);
        EXPECT_EQ(result.first, c.result);
        EXPECT_TRUE(debug.Contains(std::string("Waiting for previous command to complete...") + c.ending))
            << debug.Text();
        // WriteVeyra returns 0 in any case, so for it the last error and the empty command log are
        // what prove that it gave up.
        if (!c.clears) {
            EXPECT_EQ(result.second, platform::kErrorInternalError);
            EXPECT_TRUE(device->Commands().empty());
        }
    }
}

TEST_F(OperationsTest, FlashReadWaitsHalfASecondForABusyDevice) {
    testsupport::FastClock slow(2.0);  // the limit is measured: keep the overshoot small in wall time
    std::uint8_t buffer[4] = {};
    device->StayBusy(true);
    std::int32_t result = 0;
    // The read runs on its own thread because it blocks while the device is busy, and this thread
    // has to release the device once the limit has passed.
    std::thread reader([&] { result = ReadFLASH(0, buffer, 4); });
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("Done.  (timeout)\n"); }));
    device->StayBusy(false);
    reader.join();
    // Running into the limit is no failure for a flash read: it goes ahead, and succeeds once the
    // device can answer.
    EXPECT_EQ(result, 1);
    const auto waiting = debug.TickOf("Waiting for previous command to complete...");
    const auto done = debug.TickOf("Done.  (timeout)\n");
    // Both ticks are optional and empty if the line was never logged, so they are checked before
    // they are used.
    ASSERT_TRUE(waiting && done);
    EXPECT_GE(*done - *waiting, 500u);
    EXPECT_LT(*done - *waiting, 1000u);
}

TEST(OperationsWithoutConnection, FailWithInvalidHandle) {
    // An earlier test may have left a connection, so it is ended before the calls are made.
    DestroyHIDUSBPacket();
    std::uint8_t buffer[64] = {};
    std::uint8_t layout[TESSEL_LAYOUT_RECORD_SIZE] = {};
    std::uint8_t record[TESSEL_PRODUCT_NAME_RECORD_SIZE] = {};
    std::uint32_t words[2] = {};
    // The result is the one a caller sees with no connection. For several calls, such as
    // WriteVeyra, SetGPIOOut and BootDevice, it is 0 as after a success, so the last error is what
    // counts.
    struct Case {
        const char* name;
        std::function<std::int64_t()> call;
        std::int64_t result;
    };
    const Case cases[] = {
        {"WriteSPIEx", [&] { return WriteSPIEx(2, 0, 0, 3, 25, buffer, 2, buffer, 4); }, 0},
        {"BatchSPI", [&] { return BatchSPI(2, 0, 0, 3, 25, buffer, 1, nullptr, 0, nullptr, 0); }, 0},
        {"WriteFLASH", [&] { return WriteFLASH(0, 0, buffer, 4); }, 0},
        {"ReadFLASH", [&] { return ReadFLASH(0, buffer, 4); }, 0},
        {"WriteTEDS", [&] { return WriteTEDS(0, buffer, 1, nullptr, 0); }, 0},
        {"SetPIN", [&] { return SetPIN(0, 1); }, 0},
        {"GetPIN", [&] { return GetPIN(); }, 0},
        {"WriteCalibrate", [&] { return WriteCalibrate(buffer); }, 0},
        {"ReadCalibrate", [&] { return ReadCalibrate(buffer); }, 0},
        {"IsDeviceInitialized", [&] { return IsDeviceInitialized(); }, 0},
        {"WriteVeyra", [&] { return WriteVeyra(1, 2, 3); }, 0},
        {"BootDevice", [&] { BootDevice(0); return 0; }, 0},
        {"SuspendDevice", [&] { SuspendDevice(); return 0; }, 0},
        {"XMOS_DSP_STAT", [&] { return XMOS_DSP_STAT(nullptr); }, 0},
        {"XMOS_EnableADC", [] { return XMOS_EnableADC(1); }, platform::kWaitFailed},
        {"GetLayoutStruct", [&] { return GetLayoutStruct(layout); }, platform::kWaitFailed},
        {"RequestLayoutStruct", [] { RequestLayoutStruct(); return 0; }, 0},
        // The word is kept for the commands of a later connection, but nothing reaches a device.
        {"SetGPIOOut", [] { SetGPIOOut(0); return 0; }, 0},
        // Live values: what the last report showed, which is no current value.
        {"GetGPIOIn", [] { return GetGPIOIn(); }, 0xFFFF},
        {"GetADCIn", [] { return GetADCIn(2); }, 0x0123},
        {"GetVeyraStruct", [&] { GetVeyraStruct(words); return words[1]; }, 42},
        {"GetProductNameStruct with none stored", [&] {
             {
                 std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
                 std::memset(tessel::State().productNameStore, 0, tessel::kProductNameRecordSize);
             }
             GetProductNameStruct(record);
             return record[TESSEL_PRODUCT_NAME_OFFSET];
         }, 0},
    };
    // The live signals stay as the device last showed them, busy lines and all: nothing may wait
    // on them now.
    tessel::State().gpioInWord.store(0xFFFF);
    // A recognizable old value. GetADCIn(2) must return it and still set kErrorInvalidHandle,
    // which tells the caller that it is not current.
    tessel::State().adcValues[2].store(0x0123);
    {
        std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
        tessel::State().veyraStore[1] = 42;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a foreign value there before each call, so kErrorInvalidHandle must come from this
        // call and not from the one before.
        platform::SetLastError(testsupport::kLeftOver);
        const std::uint32_t start = platform::GetTickCount();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
        // The calls must fail at once. One that waited for a report, or for the busy lines set
        // above, would take at least kReportWaitMs.
        EXPECT_LT(platform::GetTickCount() - start, tessel::kReportWaitMs);
    }
    // The word is shared library state, and its raised busy lines would hold up a later user.
    tessel::State().gpioInWord.store(0);
}

}  // namespace
