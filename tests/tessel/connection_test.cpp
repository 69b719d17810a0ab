/*
 * Drives the exported calls against a simulated device and checks a connection from its opening to
 * its close: the first product name exchange, which reports are acted on, how commands are staged
 * and numbered, how the device is reopened after a failure, and what last error each call leaves.
 * A poll thread reads and writes behind the calls, so the tests change the simulated device first,
 * wait patiently for a log line, a counter or a stored value, and assert after that. Library state
 * is shared by the whole process and also read by the poll thread: stores are touched under their
 * lock, and tests that set the GPIO output word put it back to 0. Where a bound or a close depends
 * on real waiting, the clock is set to the real rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "tests/tessel/device_fixture.h"
#include "tests/tessel/literal_report.h"

namespace {

using testsupport::DeviceReport;
using testsupport::DeviceTest;

// Copies the whole record under the store lock, because the poll thread may be filing an answer at
// that moment, and builds the string from the copy once the lock is free. The text ends at its
// first zero byte, so the record must hold a terminator.
std::string StoredProductName() {
    std::uint8_t record[tessel::kProductNameRecordSize] = {};
    {
        std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
        std::memcpy(record, tessel::State().productNameStore, sizeof record);
    }
    return std::string(reinterpret_cast<const char*>(record + tessel::kProductNameTextOffset));
}

// The name with its terminating zero, as an injected answer carries it: "Fresh" becomes six bytes.
// StoredProductName stops at that zero.
std::vector<std::uint8_t> NameBytes(const std::string& name) {
    std::vector<std::uint8_t> bytes(name.begin(), name.end());
    bytes.push_back(0);
    return bytes;
}

// Where the name's text lies in an answer: the record's place in the response plus the text's
// place in the record. Injected answers put their bytes here.
constexpr std::size_t kNameField = tessel::product_name_response::kRecord + tessel::kProductNameTextOffset;

// A device that answers at once, so the first answer is seen before the second request goes out.
class ImmediateDeviceTest : public DeviceTest {
protected:
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.busyAfterCommandMs = 0;
        return options;
    }
};

TEST_F(ImmediateDeviceTest, ProductNameIsRequestedTwiceOnEveryStart) {
    ASSERT_TRUE(Connect());
    // Two equal log lines mean that both answers were acted on, although they carry the same name:
    // what sets them apart is their sequence. The exact count of commands below then shows that no
    // third request had gone out by then.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: ProductName: Trevalon-200\n") == 2; }));
    const auto commands = device->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].code, tessel::CmdGetProductName);
    EXPECT_EQ(commands[1].code, tessel::CmdGetProductName);
    // The sum is an int, so the cast is what makes the comparison hold at the wrap: after 0xFF it
    // gives 0x00, not 256.
    EXPECT_EQ(static_cast<std::uint8_t>(commands[0].sequence + 1), commands[1].sequence);
    // Both lines are looked for as one piece of text, which checks their order and that nothing
    // was logged between them.
    EXPECT_TRUE(debug.Contains("Opening HID.\nHID: Starting Poll Loop.\n"));
    EXPECT_TRUE(debug.Contains("HID: Sending INIT Command.\n"));
    EXPECT_EQ(StoredProductName(), "Trevalon-200");
}

// With the counter at 0x00FF the first request goes out as 0xFF and the second as 0x00. The answer
// to the first equals the poll thread's starting value and is taken for one already seen; the
// answer to the second differs and is logged, so one name line appears for two requests.
TEST_F(ImmediateDeviceTest, AnAnswerWithSequence0xFFRightAfterStartIsNotActedOn) {
    // The poll thread starts with 0xFF as the last acted-on sequence.
    tessel::State().sequenceCounter.store(0x00FF);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdGetProductName) == 2; }));
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: ProductName: ") >= 1; }));
    // The wait above ends at the first name line. This pause gives a wrongly accepted second one
    // the time to show before the count is compared with exactly 1.
    SettleReports();
    const auto commands = device->Commands();
    EXPECT_EQ(commands[0].sequence, 0xFF);
    EXPECT_EQ(commands[1].sequence, 0x00);
    EXPECT_EQ(debug.Count("HID: ProductName: "), 1u);
}

TEST_F(DeviceTest, OpeningReturnsOnceTheFirstReportIsReadSoTheNextCallIsServed) {
    ASSERT_TRUE(Connect());
    EXPECT_GE(device->ReportsSent(), 1u);
    // A leftover error with a value of its own: the 0 expected below can then only come from the
    // call having set it, not from an error that was never touched.
    platform::SetLastError(1234);
    EXPECT_EQ(IsDeviceInitialized(), 1);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(SetPIN(0xFFFF, 0x0042), 1);
}

TEST_F(DeviceTest, OpeningADeviceThatNeverReportsFailsWithinItsBoundAndLeavesNothingOpen) {
    device->HoldReportLengths(true);
    // At the real rate: the bound's slack over the two waits is then seconds, which a busy machine
    // keeps, where the fast clock would leave it a few hundred milliseconds.
    testsupport::FastClock realTime(1.0);
    // Ticks are unsigned, so the difference taken below stays right even if the tick count wraps
    // in between.
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_EQ(Connect(), false);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    // The report wait, then the poll thread's exit wait: both bounded.
    EXPECT_LE(platform::GetTickCount() - start, 3 * tessel::kReportWaitMs + tessel::kThreadExitWaitMs);
    EXPECT_EQ(IsOnline(), 0);
    // The held thread ends once let go, and the device with it.
    device->HoldReportLengths(false);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return !device->IsOpen(); }));
    // The failed open left no connection, so there is nothing to destroy. The open after it
    // succeeds because the wait above saw the device closed: opens are exclusive, and a handle
    // still held would make it fail.
    EXPECT_EQ(DestroyHIDUSBPacket(), 0);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(IsDeviceInitialized(), 1);
}

// Each case spoils one property of an otherwise acceptable answer: its sequence, its magic, its
// checksum or its data valid bit. The stored name must survive each of them, and a good answer at
// the end proves that the filing still works.
TEST_F(DeviceTest, RepeatedOrSpoiledAnswersAreNotActedOn) {
    ConnectReady();
    const std::uint8_t last = device->ResponseSequence();
    // The cast wraps the sequence as a byte: after 255 comes 0.
    const std::uint8_t next = static_cast<std::uint8_t>(last + 1);
    struct Case {
        const char* name;
        std::uint8_t sequence;
        sim::Corruption corruption;
        bool dataValid;
    };
    const Case ignored[] = {
        {"same sequence as the last answer", last, sim::Corruption::None, true},
        {"wrong magic", next, sim::Corruption::Magic, true},
        {"wrong checksum", next, sim::Corruption::Checksum, true},
        {"data valid bit clear", next, sim::Corruption::None, false},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        // The corruption is switched on before the answer is injected. The other way round, a
        // whole report with the new sequence could slip out first and be acted on, and the case
        // would fail for the wrong reason.
        device->Corrupt(c.corruption, 1000000);
        device->InjectResponse(c.sequence, tessel::CmdGetProductName, {{kNameField, NameBytes("Spoiled")}},
                               c.dataValid);
        // That something does not happen cannot be waited for, so further reports are given time
        // to pass before the name is checked.
        SettleReports();
        EXPECT_EQ(StoredProductName(), "Trevalon-200");
        // Back to the answer already seen before the reports are whole again.
        device->InjectResponse(last, tessel::CmdGetProductName, {{kNameField, NameBytes("Trevalon-200")}});
        device->Corrupt(sim::Corruption::None);
        SettleReports();
    }
    // Two past the last accepted answer: with 5 accepted, the spoiled ones used 5 or 6 and this
    // one is 7. It is taken all the same, so a sequence has to differ from the last one acted on,
    // not follow it directly.
    const std::uint8_t fresh = static_cast<std::uint8_t>(next + 1);
    device->InjectResponse(fresh, tessel::CmdGetProductName, {{kNameField, NameBytes("Fresh")}});
    ASSERT_TRUE(testsupport::WaitPatiently([] { return StoredProductName() == "Fresh"; }));
}

// Live values and command answers are held to different rules. The GPIO and ADC values are taken
// from a report whose checksum is wrong, as long as its magic is right; with a wrong magic they
// are left as they were.
TEST_F(DeviceTest, LiveValuesComeFromReportsWithTheRightMagicEvenWithABadChecksum) {
    ConnectReady();
    device->Corrupt(sim::Corruption::Checksum, 1000000);
    device->SetGpioIn(0x0412);
    device->SetAdc(3, 0x1234);
    ASSERT_TRUE(testsupport::WaitPatiently([] { return tessel::State().gpioInWord.load() == 0x0412; }));
    ASSERT_TRUE(testsupport::WaitPatiently([] { return tessel::State().adcValues[3].load() == 0x1234; }));

    device->Corrupt(sim::Corruption::Magic, 1000000);
    device->SetGpioIn(0x0001);
    SettleReports();
    // The device reports 0x0001 by now, so the old 0x0412 shows that the reports with a wrong
    // magic were passed over.
    EXPECT_EQ(tessel::State().gpioInWord.load(), 0x0412);
}

// Files one hand-made report directly, without a device. A length that cannot be right is logged
// and flagged, yet the report still counts as the answer to its command, so a caller waiting for
// it is not left to its timeout. The response store must not change.
TEST_F(DeviceTest, ACorruptedLengthIsReportedAndStillAnswersTheCommand) {
    {
        std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
        // A marker in the first byte of the store: if the filing copied data in spite of the bad
        // length, it would be overwritten. The block lets the lock go before the report is filed.
        tessel::State().spiResponseStore[0] = 0x5A;
    }
    tessel::ResponseFiling filing;
    std::vector<std::uint8_t> report = DeviceReport(7, 0x04, 0xF030);
    // 486 is 0x01E6, the value the log line below must show.
    platform::WriteLe16(report.data() + 24, 486);
    report[28] = 1;
    const tessel::FiledReport filed = filing.File(report.data(), report.size());
    EXPECT_TRUE(filed.actedOn);
    EXPECT_TRUE(filed.answersCommand);
    EXPECT_TRUE(filed.lengthCorrupt);
    EXPECT_TRUE(debug.Contains("HID: Corrupted Data Length (0x01E6)\n"));
    std::lock_guard<platform::CriticalSection> lock(tessel::State().storeLock);
    EXPECT_EQ(tessel::State().spiResponseStore[0], 0x5A);
}

// Starting from 0xFFFF, the first command takes the low byte 0xFF and the counter wraps to 0; the
// second takes 0x00 and leaves the counter at 1.
TEST_F(DeviceTest, SequencesTakeTheCountersLowByteAndWrapAt16Bits) {
    ConnectReady();
    tessel::State().sequenceCounter.store(0xFFFF);
    device->ClearCommands();
    SendCommand(tessel::CmdGetPins);
    // The first command must have reached the device before the second is staged, because a staged
    // command that has not been written yet is overwritten by the next one.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->Commands().size() == 1; }));
    SendCommand(tessel::CmdGetPins);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->Commands().size() == 2; }));
    EXPECT_EQ(device->Commands()[0].sequence, 0xFF);
    EXPECT_EQ(device->Commands()[1].sequence, 0x00);
    EXPECT_EQ(tessel::State().sequenceCounter.load(), 1u);
}

// Commands staged while the poll thread is held overwrite each other; only the last is written.
// Each must still reach the device with a sequence other than the one it took last, however many
// were overwritten: 255 or 511 of them used to bring the next one round to the same sequence.
TEST_F(DeviceTest, OverwrittenCommandsDoNotUseUpSequences) {
    ConnectReady();
    // Both counts are one short of a multiple of 256. If each staged command used up a sequence,
    // the last one would be 255 + 1 = 256 or 511 + 1 = 512 steps on, and its low byte would equal
    // the one the device took last.
    for (const int overwritten : {255, 511}) {
        SCOPED_TRACE(overwritten);
        // Held once a write has begun while the device takes none: from then on nothing staged
        // is taken.
        const std::uint64_t heldBefore = device->HeldWrites();
        device->HoldWrites(true);
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->HeldWrites() > heldBefore; }));
        ASSERT_FALSE(device->Commands().empty());
        // Read once the write is held, so that it is the last sequence the device took: read
        // earlier, it could be out of date by the time the poll thread stops.
        const std::uint8_t lastTaken = device->Commands().back().sequence;
        device->ClearCommands();
        // Each call leaves its own GPIO word, and the word travels in the header of the command
        // that is written in the end. That command must therefore carry the last value of i: 254
        // or 510.
        for (int i = 0; i < overwritten; ++i) SetGPIOOut(static_cast<std::uint16_t>(i));
        SendCommand(tessel::CmdGetPins);
        device->HoldWrites(false);
        // A longer pause than usual, so that an overwritten command that still went out would be
        // seen by the counts below.
        SettleReports(20);
        ASSERT_EQ(device->CountCommands(tessel::CmdGetPins), 1u);
        EXPECT_EQ(device->CountCommands(tessel::CmdSetGpio), 0u);
        EXPECT_EQ(device->Commands().back().sequence, static_cast<std::uint8_t>(lastTaken + 1));
        EXPECT_EQ(device->Commands().back().gpioOut, overwritten - 1);
    }
    // The word belongs to the process, not to the connection: left set, it would go out in the
    // command headers of later tests.
    tessel::State().gpioOutWord.store(0);
}

// The poll thread waits for the device's next report; a command staged meanwhile is written at
// once, not after that report. A slow report timeline makes the difference plain.
class SlowReportDeviceTest : public DeviceTest {
protected:
    static constexpr std::uint32_t kReportIntervalMs = 200;
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.reportIntervalMs = kReportIntervalMs;
        return options;
    }
};

TEST_F(SlowReportDeviceTest, AStagedCommandReachesTheDeviceWithoutWaitingForTheNextReport) {
    // At the real rate: half a period is then long enough for a busy machine to keep.
    testsupport::FastClock realTime(1.0);
    ConnectReady();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        device->ClearCommands();
        // Just after a report: the next one is a whole period away.
        const std::uint64_t reports = device->ReportsSent();
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->ReportsSent() > reports; }));
        const double staged = platform::GetPreciseTickCount();
        SendCommand(tessel::CmdGetPins);
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdGetPins) == 1; }));
        // The limit is 100 ms of a 200 ms period. A command that had to wait for the next report
        // would arrive near the end of the period and exceed it.
        EXPECT_LT(device->Commands().back().receivedAt - staged, kReportIntervalMs / 2.0);
    }
}

TEST_F(DeviceTest, SetGpioTravelsInEveryCommandHeader) {
    ConnectReady();
    // Set directly in the state and not through SetGPIOOut, which would stage a command of its
    // own. The word has to arrive with a command that has nothing to do with GPIO.
    tessel::State().gpioOutWord.store(0x00A5);
    device->ClearCommands();
    SendCommand(tessel::CmdGetPins);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->Commands().size() == 1; }));
    const auto command = device->Commands()[0];
    EXPECT_EQ(command.gpioOut, 0x00A5);
    // The checksum is computed over the GPIO word as well as the command code, so a header whose
    // word changed without a new checksum would show here.
    EXPECT_EQ(platform::ReadLe16(command.report.data() + tessel::out::kChecksum),
              tessel::OutputChecksum(0x00A5, tessel::CmdGetPins));
    tessel::State().gpioOutWord.store(0);
}

TEST_F(DeviceTest, UnplugReopensUntilTheDeviceIsBackAndWarnsAfter31Failures) {
    ConnectReady();
    device->Unplug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
    // The handle closes before the reopen writes its line: wait for the line itself.
    EXPECT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("HID::Reopening HID\n"); }));
    EXPECT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("HID: CreateFile Error: "); }));
    // The box marks the end of the failure count: it comes up after 31 failed reopens. The count
    // below is a lower bound because the poll thread can go on logging while the test looks.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return !boxes.Boxes().empty(); }));
    const platform::MessageBoxRequest box = boxes.Boxes()[0];
    EXPECT_EQ(box.text, u"Error on HID");
    EXPECT_EQ(box.caption, u"XMOS");
    EXPECT_EQ(box.flags, platform::kMbOk | platform::kMbIconExclamation);
    EXPECT_GE(debug.Count("HID::Reopening HID\n"), 31u);

    // Cleared while the device is away, so that what is counted after the return was sent to the
    // reopened device. A name request among it would mean that a reopen runs the start sequence
    // again.
    device->ClearCommands();
    device->Plug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
    // The reopened device gets the staged report again, but no new product name request.
    SendCommand(tessel::CmdGetPins);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdGetPins) == 1; }));
    EXPECT_EQ(device->CountCommands(tessel::CmdGetProductName), 0u);
}

TEST_F(DeviceTest, AnInvalidHandleOnWriteClosesAndReopensAtOnce) {
    ConnectReady();
    debug.Clear();
    device->FailWritesWith(platform::kErrorInvalidHandle);
    // Three reopens, not one: the device itself is present, so each reopen succeeds, the next
    // write fails again and the cycle repeats until the failure is lifted.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID::Reopening HID\n") >= 3; }));
    device->FailWritesWith(0);
    // While the handle is being reopened a command fails as for a removed device; once reports
    // come again it goes out.
    const std::uint64_t reports = device->ReportsSent();
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->ReportsSent() > reports + 2; }));
    SendCommand(tessel::CmdGetPins);
    EXPECT_EQ(TesselGetLastError(), platform::kErrorSuccess);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->CountCommands(tessel::CmdGetPins) == 1; }));
    EXPECT_EQ(IsOnline(), 1);
}

TEST_F(DeviceTest, DestroyTwiceReportsNoDevice) {
    ConnectReady();
    EXPECT_EQ(CloseInRealTime(), 1);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_EQ(DestroyHIDUSBPacket(), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDevNotExist);
    // One text over three lines: the close is announced first, then the cleanup starts, and the
    // poll thread logs its exit within it.
    EXPECT_TRUE(debug.Contains("Closing HID.\nHID: Cleaning up Poll Thread.\nHID: Exiting HID Poll Thread.\n"));
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(IsOnline(), 0);
}

TEST_F(DeviceTest, DestroyEndsAPollThreadBlockedInARead) {
    ConnectReady();
    // The poll thread now sits in a read that brings no report. The close has to end that read
    // itself; if it merely waited, the thread would miss its exit time and the forced termination
    // line, ruled out below, would appear.
    device->StallReads(true);
    EXPECT_EQ(CloseInRealTime(), 1);
    EXPECT_TRUE(debug.Contains("HID: Exiting HID Poll Thread.\n"));
    EXPECT_FALSE(debug.Contains("Forcably terminating HID thread.\n"));
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(DeviceTest, DestroyDuringReconnectThenInitializeStartsCleanly) {
    ConnectReady();
    device->Unplug();
    // The close must meet the poll thread between reopen attempts, with no device handle open. The
    // thread has to notice the close there too and end by itself, which the absent termination
    // line shows.
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
    EXPECT_EQ(CloseInRealTime(), 1);
    EXPECT_FALSE(debug.Contains("Forcably terminating HID thread.\n"));
    device->Plug();
    device->ClearCommands();
    ConnectReady();
    EXPECT_EQ(IsOnline(), 1);
    EXPECT_EQ(IsDeviceInitialized(), 1);
}

TEST_F(DeviceTest, InitializeOnAnOpenConnectionClosesItFirst) {
    ConnectReady();
    debug.Clear();
    // The open is exclusive: the second one only succeeds because the first connection closed.
    {
        testsupport::FastClock realTime(1.0);  // the close inside waits for the poll thread
        ASSERT_TRUE(Connect());
    }
    ASSERT_TRUE(testsupport::WaitPatiently(Ready));
    EXPECT_TRUE(debug.Contains("Closing HID.\n"));
    EXPECT_TRUE(debug.Contains("Opening HID.\n"));
    EXPECT_EQ(IsOnline(), 1);
}

TEST_F(DeviceTest, OpeningAMissingPathFailsWithTheSystemsError) {
    // The simulated device has the same vendor and product but interface 3, so interface 09 names
    // nothing that can be opened. The failed open leaves no connection, hence the 0 from the
    // destroy below.
    EXPECT_EQ(InitializeHIDUSBPacketPath(u"\\\\?\\hid#vid_20b1&pid_2027&mi_09#none#{x}"), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
    EXPECT_TRUE(debug.Contains("HID: CreateFile Error: "));
    EXPECT_EQ(DestroyHIDUSBPacket(), 0);
}

TEST_F(ImmediateDeviceTest, AnOperationRightAfterStartIsNeverReplacedByTheSecondNameRequest) {
    // The poll thread asks for the product name again after the first report. An operation that
    // starts at that moment must get its own command through and its own answer.
    for (int run = 0; run < 150; ++run) {
        SCOPED_TRACE(run);
        // A different word in each run, from 0x1100 to 0x1195: an answer left over from an earlier
        // run cannot pass for the right one.
        const std::uint16_t word = static_cast<std::uint16_t>(0x1100 + run);
        firmware->SetPinWord(word);
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(testsupport::WaitPatiently(Ready));
        platform::SetLastError(1234);
        ASSERT_EQ(GetPIN(), word);
        ASSERT_EQ(platform::GetLastError(), 0u);
        ASSERT_EQ(CloseInRealTime(), 1);
    }
}

// An aborted operation can also mean that a close is cancelling the poll thread's work. With no
// close under way it must count as an ordinary failure: it is logged, and the connection recovers
// so that a later call is served. Error 995 in the write's log line is the aborted code set here.
TEST_F(DeviceTest, AReadOrWriteAbortedWhileNotClosingIsLoggedAndRetried) {
    ConnectReady();
    debug.Clear();
    device->FailReads(platform::kErrorOperationAborted);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("HID::HID Read Error\n"); }));
    device->FailWritesWith(platform::kErrorOperationAborted);
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Contains("HID::HID Write Error (995)\n"); }));
    device->FailWritesWith(0);
    EXPECT_EQ(GetPIN(), firmware->PinWord());
    EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST_F(DeviceTest, ADeviceWhoseWritesKeepFailingCostsNextToNothing) {
    ConnectReady();
    struct Case {
        const char* name;
        platform::Dword error;
    };
    // 31: the device refuses writes; 6: the handle fails, and reopening succeeds at once.
    for (const Case& c : {Case{"general failure", 31u}, Case{"invalid handle", platform::kErrorInvalidHandle}}) {
        SCOPED_TRACE(c.name);
        // Attempts are counted as a difference, because the device's counter runs on from
        // connecting and from the previous case.
        const std::uint64_t before = device->WriteAttempts();
        device->FailWritesWith(c.error);
        const std::uint32_t start = platform::GetTickCount();
        // Ten seconds on the platform clock, which the fixture runs faster than real time.
        ASSERT_TRUE(testsupport::WaitPatiently([&] { return platform::GetTickCount() - start >= 10000; }));
        const std::uint64_t attempts = device->WriteAttempts() - before;
        device->FailWritesWith(0);
        // One attempt per reopen pause, and a first one at once.
        EXPECT_LE(attempts, 10000 / tessel::kReopenPauseMs + 2);
        // The lower bound shows that the poll thread goes on trying: without it, a thread that
        // gave up after the first failure would pass the upper bound as well.
        EXPECT_GE(attempts, 2u);
        EXPECT_TRUE(boxes.Boxes().empty());  // the device can be reached: no "Error on HID"
        ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
        EXPECT_EQ(GetPIN(), firmware->PinWord());
    }
}

TEST_F(DeviceTest, TheWarningCountsFailedReopensAndACompleteReportResetsTheCount) {
    ConnectReady();
    device->Unplug();
    // Twenty failed reopens, then the device answers again: the count starts over.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: CreateFile Error: ") >= 20; }));
    device->Plug();
    const std::uint64_t reports = device->ReportsSent();
    // Several reports beyond the count at plugging in, so that the reopened connection has had a
    // complete one to read. That report, not the successful open, is what resets the failure
    // count.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return device->ReportsSent() > reports + 5; }));
    // Emptied so that the second absence is counted from zero in the log too.
    debug.Clear();
    device->Unplug();
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: CreateFile Error: ") >= 20; }));
    // If the first twenty failures still counted, the 31st would fall on the eleventh failure of
    // this absence, and the box would be up well before these twenty.
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return !boxes.Boxes().empty(); }));
    EXPECT_GE(debug.Count("HID: CreateFile Error: "), 31u);
    device->Plug();
}

// Message boxes that stay up until the test lets them go, as a user who is away would.
class HeldBoxes {
public:
    HeldBoxes() {
        // The handler runs on the thread that shows the box, here the poll thread, and keeps it
        // there. It captures this object, which is why the destructor installs another handler.
        platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest&) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++shown_;
            changed_.notify_all();
            // Waiting gives up the mutex, so Shown and Release can be called from the test
            // meanwhile. The condition covers both a spurious wake-up and a release that came
            // before the box.
            changed_.wait(lock, [this] { return released_; });
            return platform::kIdOk;
        });
    }
    // Waiting boxes are let go before the handler is replaced by one that answers at once and
    // refers to nothing of this object.
    ~HeldBoxes() {
        Release();
        platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return platform::kIdOk; });
    }
    int Shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    // The release is lasting: a box shown after it returns at once.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int shown_ = 0;
    bool released_ = false;
};

TEST_F(DeviceTest, ADeviceBackAfterThirtyFailedReopensIsTakenWithoutAWarning) {
    ConnectReady();
    // Were a warning to come up, it would hold the poll thread, and the device could not be taken
    // back: the test would fail on the wait for it as well as on the count of boxes.
    HeldBoxes held;
    device->Unplug();
    // Thirty failures are one short of the 31 at which the box appears.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: CreateFile Error: ") >= 30; }));
    device->Plug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
    EXPECT_EQ(GetPIN(), firmware->PinWord());
    EXPECT_EQ(held.Shown(), 0);
    // Closing and opening again find the device free.
    EXPECT_EQ(CloseInRealTime(), 1);
    EXPECT_FALSE(device->IsOpen());
    ConnectReady();
}

TEST_F(DeviceTest, ClosingWhileTheWarningIsUpLeavesTheDeviceToTheNextConnection) {
    ConnectReady();
    HeldBoxes held;
    device->Unplug();
    // From here the poll thread is inside the box and cannot reopen the device, so plugging it in
    // leaves it free for the next connection.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return held.Shown() == 1; }));
    device->Plug();
    // The poll thread waits for the user: closing gives up on it after its 1000 ms.
    EXPECT_EQ(CloseInRealTime(), 1);
    EXPECT_TRUE(debug.Contains("Forcably terminating HID thread.\n"));
    // The old thread still exists at this point. The new connection must work beside it, with
    // neither its state nor its device handle shared with the thread that was given up.
    ConnectReady();
    EXPECT_EQ(IsOnline(), 1);
    EXPECT_EQ(GetPIN(), firmware->PinWord());
    // Once the user answers, the old thread ends without taking the device back.
    held.Release();
    // The forced close had no exit line from the old thread, so the first one to appear is its
    // own. The GetPIN after it shows that the new connection still has the device once that thread
    // has gone.
    ASSERT_TRUE(testsupport::WaitPatiently([&] { return debug.Count("HID: Exiting HID Poll Thread.\n") >= 1; }));
    EXPECT_EQ(GetPIN(), firmware->PinWord());
    EXPECT_EQ(platform::GetLastError(), 0u);
}

TEST_F(DeviceTest, HandlesTheLibraryDidNotHandOutAreRefused) {
    TesselHandle handle = OpenUSBHIDDevicePath(device->InterfacePath().c_str());
    ASSERT_NE(handle, nullptr);
    std::uint32_t lengths[3] = {};
    EXPECT_EQ(GetHIDUSBSizes(handle, &lengths[0], &lengths[1], &lengths[2]), 1);
    EXPECT_EQ(lengths[0], 514u);
    TesselCloseDevice(handle);
    // Two kinds of wrong handle: a value that was never given out, and one that was valid until
    // the close above. The second must be refused by looking it up, since its value alone looks
    // like any other.
    for (TesselHandle bogus : {reinterpret_cast<TesselHandle>(-1), handle}) {
        // Filled with 9 so that the zero sum below proves that a refused call clears the outputs
        // and does not leave them as they were.
        std::uint32_t out[3] = {9, 9, 9};
        platform::SetLastError(0);
        EXPECT_EQ(GetHIDUSBSizes(bogus, &out[0], &out[1], &out[2]), 0);
        EXPECT_EQ(out[0] + out[1] + out[2], 0u);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
        // Reset between the calls, so that the second call has to set the error itself and cannot
        // pass on what the first one left.
        platform::SetLastError(0);
        TesselCloseDevice(bogus);
        EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    }
    EXPECT_FALSE(device->IsOpen());
}

class ShortReportDeviceTest : public DeviceTest {
protected:
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.inputLength = 64;
        options.outputLength = 64;
        return options;
    }
};

// A device with 64-byte reports is found but cannot serve the protocol. The open must fail before
// any command is sent and give the handle back, so that later calls see no connection at all, not
// a broken one.
TEST_F(ShortReportDeviceTest, IsRefusedAtOpenAndOperationsReportNoConnection) {
    EXPECT_FALSE(Connect());
    EXPECT_EQ(platform::GetLastError(), platform::kErrorGenFailure);
    EXPECT_TRUE(debug.Contains("HID: Reports too short (input 64, output 64 bytes).\n"));
    EXPECT_TRUE(debug.Contains("HID:: HID Init Error: Cancelling Thread.\n"));
    EXPECT_EQ(IsOnline(), 0);
    EXPECT_EQ(IsDeviceInitialized(), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidHandle);
    EXPECT_TRUE(device->Commands().empty());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(DestroyHIDUSBPacket(), 0);
}

// ---- The unit's USB serial number ----

// Beyond ASCII, so that a conversion on the way shows.
constexpr char16_t kGivenSerial[] = u"TRV-0042-\u00C5\u03A9";
// Well above the 11 characters of the serial number and its terminator.
constexpr std::uint32_t kRoomy = 64;

class SerialNumberTest : public DeviceTest {
protected:
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.serialNumber = kGivenSerial;
        return options;
    }
};

class NoSerialNumberTest : public DeviceTest {
protected:
    sim::DeviceOptions Options() override {
        sim::DeviceOptions options;
        options.serialNumber.clear();
        return options;
    }
};

// A caller's buffer of capacity characters with guard characters behind it, every character a
// canary to begin with: a write past the capacity shows, and so does a write where none belongs.
class GuardedBuffer {
public:
    // Not zero, so an untouched buffer is not mistaken for one holding an empty text: Text would
    // return its full capacity in canaries.
    static constexpr char16_t kCanary = 0xA5A5;
    static constexpr std::size_t kGuard = 8;

    // The vector is longer than the capacity told to the library by the guard, so a write just
    // past the capacity lands in memory the test owns and can examine.
    explicit GuardedBuffer(std::uint32_t capacity) : capacity_(capacity), text_(capacity + kGuard, kCanary) {}
    char16_t* data() { return text_.data(); }
    std::uint32_t capacity() const { return capacity_; }
    // The text up to its terminator; without one inside the capacity, all of it.
    std::u16string Text() const {
        return std::u16string(text_.data(), platform::Utf16LengthBounded(text_.data(), capacity_));
    }
    // Checks from the given character to the end of the guard: from 0 it covers the whole buffer,
    // from 1 it allows for a terminator alone, and from the capacity it covers the guard only. The
    // start must not lie past the end of the guard.
    bool Untouched(std::size_t from) const {
        return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(from), text_.end(),
                           [](char16_t c) { return c == kCanary; });
    }

private:
    std::uint32_t capacity_;
    std::vector<char16_t> text_;
};

TEST_F(SerialNumberTest, IsCopiedWholeWhenItAndItsTerminatorFit) {
    ConnectReady();
    // The length is 11 characters, so a capacity of 12 is the smallest that succeeds and 11
    // already fails: a text is not handed over cut short or without its terminator.
    const std::uint32_t length = std::char_traits<char16_t>::length(kGivenSerial);
    struct Case {
        const char* name;
        std::uint32_t capacity;
        std::int32_t result;
        platform::Dword error;
        std::u16string text;
    };
    const Case cases[] = {
        {"room to spare", kRoomy, 1, platform::kErrorSuccess, kGivenSerial},
        {"exactly its length and the terminator", length + 1, 1, platform::kErrorSuccess, kGivenSerial},
        {"no room for the terminator", length, 0, platform::kErrorInsufficientBuffer, u""},
        {"room for the terminator only", 1, 0, platform::kErrorInsufficientBuffer, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buffer(c.capacity);
        platform::SetLastError(1234);
        EXPECT_EQ(GetSerialNumberString(buffer.data(), buffer.capacity()), c.result);
        EXPECT_EQ(platform::GetLastError(), c.error);
        // On failure the first character must be the terminator, so a caller that ignores the
        // result reads an empty text and not part of a serial number.
        EXPECT_EQ(buffer.Text(), c.text);
        EXPECT_TRUE(buffer.Untouched(c.capacity));
    }
}

// The arguments are checked before the connection: with both missing, the error is the invalid
// parameter and not the invalid handle.
TEST_F(SerialNumberTest, NeedsABufferAndAConnection) {
    struct Case {
        const char* name;
        bool buffer;
        std::uint32_t capacity;
        platform::Dword error;
    };
    const Case withConnection[] = {
        {"no buffer", false, kRoomy, platform::kErrorInvalidParameter},
        {"capacity 0", true, 0, platform::kErrorInvalidParameter},
    };
    const Case withoutConnection[] = {
        {"no connection", true, kRoomy, platform::kErrorInvalidHandle},
        {"no connection and no buffer", false, kRoomy, platform::kErrorInvalidParameter},
    };
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.name);
        // With capacity 0 the buffer still has its guard, so the pointer passed on is a real one
        // and a stray terminator would be caught.
        GuardedBuffer buffer(c.capacity);
        platform::SetLastError(1234);
        EXPECT_EQ(GetSerialNumberString(c.buffer ? buffer.data() : nullptr, c.capacity), 0);
        EXPECT_EQ(platform::GetLastError(), c.error);
        // A buffer with room gets an empty text and nothing more; otherwise nothing is written.
        const bool written = c.buffer && c.capacity != 0;
        if (written) {
            EXPECT_EQ(buffer.Text(), u"");
        }
        EXPECT_TRUE(buffer.Untouched(written ? 1 : 0));
    };
    // Run both before the first connection and after the close: a connection that has been closed
    // must answer like one that was never opened.
    for (const Case& c : withoutConnection) check(c);
    ConnectReady();
    for (const Case& c : withConnection) check(c);
    ASSERT_EQ(CloseInRealTime(), 1);
    for (const Case& c : withoutConnection) check(c);
}

TEST_F(SerialNumberTest, IsNotThereWhileTheDeviceIsAwayAndBackWithIt) {
    ConnectReady();
    device->Unplug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 0; }));
    GuardedBuffer buffer(kRoomy);
    EXPECT_EQ(GetSerialNumberString(buffer.data(), buffer.capacity()), 0);
    // Different from the invalid handle reported without a connection: here the connection still
    // exists and is trying to reopen, so the same call succeeds once the device is back.
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
    device->Plug();
    ASSERT_TRUE(testsupport::WaitPatiently([] { return IsOnline() == 1; }));
    EXPECT_EQ(GetSerialNumberString(buffer.data(), buffer.capacity()), 1);
    EXPECT_EQ(buffer.Text(), kGivenSerial);
}

TEST_F(NoSerialNumberTest, ADeviceWithoutOneReportsNotFound) {
    ConnectReady();
    GuardedBuffer buffer(kRoomy);
    platform::SetLastError(1234);
    EXPECT_EQ(GetSerialNumberString(buffer.data(), buffer.capacity()), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotFound);
    // Not having a serial number is a failure with a reason of its own, and the buffer still gets
    // its terminator and nothing beyond it.
    EXPECT_EQ(buffer.Text(), u"");
    EXPECT_TRUE(buffer.Untouched(1));
}

// ---- The last error of every export of the connection and discovery ----------------------------

// Closing a connection waits for its poll thread: these run at the real rate.
TEST_F(DeviceTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    testsupport::FastClock realTime(1.0);
    ConnectReady();
    // Remembered to be compared at the end. Being online would not be enough, since a call that
    // closed the connection and opened another would also end online.
    const tessel::Connection* open = tessel::CurrentConnection();
    const std::u16string path = device->InterfacePath();
    // A device path is at most 259 characters: a longer one could only be opened cut short.
    const std::u16string tooLong = path + std::u16string(TESSEL_MAX_PATH - path.size(), u'x');
    char16_t match[TESSEL_MAX_PATH] = {};
    char16_t port[TESSEL_MAX_PATH] = {};
    char16_t friendly[64] = {};
    // Start at 1, so that the sum of 0 checked below shows that the refused call cleared them.
    std::uint16_t vid = 1, pid = 1, mi = 1;
    TesselDllVersionInfo small{16, 0, 0, 0, 0};
    ExpectRefusedBeforeSending({
        // The open connection is kept: a call that cannot open anything closes nothing.
        {"InitializeHIDUSBPacket without an entry", [] { return InitializeHIDUSBPacket(nullptr) == 0; }},
        {"InitializeHIDUSBPacketPath without a path", [] { return InitializeHIDUSBPacketPath(nullptr) == 0; }},
        {"InitializeHIDUSBPacketPath with a path too long",
         [&] { return InitializeHIDUSBPacketPath(tooLong.c_str()) == 0; }},
        {"OpenUSBHIDDevice without an entry", [] { return OpenUSBHIDDevice(nullptr) == nullptr; }},
        {"OpenUSBHIDDevicePath without a path", [] { return OpenUSBHIDDevicePath(nullptr) == nullptr; }},
        {"OpenUSBHIDDevicePath with a path too long", [&] { return OpenUSBHIDDevicePath(tooLong.c_str()) == nullptr; }},
        {"ParseDeviceName without a path", [&] {
             // The pointer and the three numbers are checked together: a refused parse gives
             // neither a name nor leftover numbers.
             return ParseDeviceName(nullptr, &vid, &pid, &mi) == nullptr && vid + pid + mi == 0;
         }},
        {"GetMatchingHID_Device without a path", [&] { return GetMatchingHID_Device(nullptr, match, nullptr) == 0; }},
        {"GetMatchingHID_Device without an output",
         [&] { return GetMatchingHID_Device(path.c_str(), nullptr, nullptr) == 0; }},
        // Documented as always 1.
        {"GetMatchingHID_COMDevice without a path",
         [&] { return GetMatchingHID_COMDevice(nullptr, port, friendly) == 1; }},
        {"GetMatchingHID_COMDevice without a port output",
         [&] { return GetMatchingHID_COMDevice(path.c_str(), nullptr, friendly) == 1; }},
        {"GetMatchingHID_COMDevice without a name output",
         [&] { return GetMatchingHID_COMDevice(path.c_str(), port, nullptr) == 1; }},
        {"DllGetVersion without a record",
         [] { return DllGetVersion(nullptr) == static_cast<std::int32_t>(0x80004003u); }},
        {"DllGetVersion with a record too small",
         [&] { return DllGetVersion(&small) == static_cast<std::int32_t>(0x80004002u); }},
    });
    EXPECT_EQ(tessel::CurrentConnection(), open);
    EXPECT_EQ(IsOnline(), 1);
}

// The cases are one sequence and depend on their order: the second initialize needs the connection
// made by the first, the offline answer needs the destroy before it, and the library can be opened
// by handle only once that connection has let the device go.
TEST_F(DeviceTest, EverySuccessLeavesLastErrorZero) {
    testsupport::FastClock realTime(1.0);
    const std::u16string path = device->InterfacePath();
    HIDDeviceEntry entry{};
    platform::CopyTruncated(entry.path, TESSEL_MAX_PATH, path);
    HIDDeviceEntry table[4] = {};
    char16_t match[TESSEL_MAX_PATH] = {};
    char16_t port[TESSEL_MAX_PATH] = {};
    char16_t friendly[64] = {};
    std::uint16_t vid = 0, pid = 0, mi = 0;
    std::uint32_t input = 0;
    TesselDllVersionInfo info{sizeof(TesselDllVersionInfo), 0, 0, 0, 0};
    // Shared by the cases through capture by reference: one case opens it, the next ones use and
    // close it, and the later open stores a new one.
    TesselHandle handle = nullptr;
    ExpectLastErrors({
        {"EnumUSBHIDDevices", [&] { return EnumUSBHIDDevices(0x20B1, 0x2027, table, 4) >= 1; }, 0},
        {"ParseDeviceName", [&] { return ParseDeviceName(path.c_str(), &vid, &pid, &mi) != nullptr && mi == 3; }, 0},
        {"GetMatchingHID_Device", [&] { return GetMatchingHID_Device(path.c_str(), match, nullptr) == 1; }, 0},
        // Nothing to find is no failure: the outputs are empty.
        {"GetMatchingHID_COMDevice", [&] {
             return GetMatchingHID_COMDevice(path.c_str(), port, friendly) == 1 && friendly[0] == 0;
         }, 0},
        {"DllGetVersion", [&] { return DllGetVersion(&info) == 0; }, 0},
        {"InitializeHIDUSBPacketPath", [&] { return InitializeHIDUSBPacketPath(path.c_str()) == 1; }, 0},
        {"InitializeHIDUSBPacket on an open connection", [&] { return InitializeHIDUSBPacket(&entry) == 1; }, 0},
        {"SendCommand", [] {
             SendCommand(tessel::CmdGetPins);
             return true;
         }, 0},
        {"IsOnline", [] { return IsOnline() == 1; }, 0},
        {"DestroyHIDUSBPacket", [] { return DestroyHIDUSBPacket() == 1; }, 0},
        // A question answered: "no" is no failure.
        {"IsOnline without a connection", [] { return IsOnline() == 0; }, 0},
        {"OpenUSBHIDDevicePath", [&] { return (handle = OpenUSBHIDDevicePath(path.c_str())) != nullptr; }, 0},
        {"GetHIDUSBSizes", [&] { return GetHIDUSBSizes(handle, &input, nullptr, nullptr) == 1 && input == 514; }, 0},
        {"TesselCloseDevice", [&] {
             TesselCloseDevice(handle);
             return true;
         }, 0},
        {"OpenUSBHIDDevice", [&] { return (handle = OpenUSBHIDDevice(&entry)) != nullptr; }, 0},
        {"TesselCloseDevice of that", [&] {
             TesselCloseDevice(handle);
             return true;
         }, 0},
    });
}

TEST_F(DeviceTest, EveryFailureLeavesItsReason) {
    testsupport::FastClock realTime(1.0);
    const std::u16string path = device->InterfacePath();
    const std::u16string missing = u"\\\\?\\hid#vid_20b1&pid_2027&mi_09#none#{x}";
    char16_t match[TESSEL_MAX_PATH] = {};
    std::uint16_t vid = 0, pid = 0, mi = 0;
    std::uint32_t input = 0;
    TesselHandle elsewhere = nullptr;
    // Takes the device through a separate handle before a case and gives it back after it. The
    // device admits one opener at a time, so the call under test meets a sharing violation, and
    // the release lets the next case start from a free device.
    const auto openElsewhere = [&] { ASSERT_NE(elsewhere = OpenUSBHIDDevicePath(path.c_str()), nullptr); };
    const auto closeElsewhere = [&] { TesselCloseDevice(elsewhere); };
    const auto notOurs = reinterpret_cast<TesselHandle>(-1);
    ExpectLastErrors({
        {"InitializeHIDUSBPacketPath of a missing path", [&] { return InitializeHIDUSBPacketPath(missing.c_str()) == 0; },
         platform::kErrorFileNotFound},
        {"OpenUSBHIDDevicePath of a missing path", [&] { return OpenUSBHIDDevicePath(missing.c_str()) == nullptr; },
         platform::kErrorFileNotFound},
        {"InitializeHIDUSBPacketPath of a device open elsewhere",
         [&] { return InitializeHIDUSBPacketPath(path.c_str()) == 0; }, platform::kErrorSharingViolation,
         openElsewhere, closeElsewhere},
        {"OpenUSBHIDDevicePath of a device open elsewhere", [&] { return OpenUSBHIDDevicePath(path.c_str()) == nullptr; },
         platform::kErrorSharingViolation, openElsewhere, closeElsewhere},
        {"DestroyHIDUSBPacket without a connection", [] { return DestroyHIDUSBPacket() == 0; },
         platform::kErrorDevNotExist},
        {"SendCommand without a connection", [] {
             SendCommand(tessel::CmdGetPins);
             return true;
         }, platform::kErrorInvalidHandle},
        {"GetHIDUSBSizes of a handle the library did not hand out",
         [&] { return GetHIDUSBSizes(notOurs, &input, nullptr, nullptr) == 0; }, platform::kErrorInvalidHandle},
        {"TesselCloseDevice of a handle the library did not hand out", [&] {
             TesselCloseDevice(notOurs);
             return true;
         }, platform::kErrorInvalidHandle},
        {"GetMatchingHID_Device of a device that is not there", [&] {
             return GetMatchingHID_Device(u"\\\\?\\hid#vid_1234&pid_5678#1#{x}", match, nullptr) == 0;
         }, platform::kErrorNotFound},
        {"ParseDeviceName of a path without an instance part",
         [&] { return ParseDeviceName(u"vid_1234&pid_5678", &vid, &pid, &mi) == nullptr; }, platform::kErrorNotFound},
    });
    // None of the failing calls may have got as far as sending something, the cases with an open
    // handle elsewhere included.
    EXPECT_TRUE(device->Commands().empty());
}

TEST(DllGetVersion, AnswersByRecordSize) {
    EXPECT_EQ(DllGetVersion(nullptr), static_cast<std::int32_t>(0x80004003u));
    TesselDllVersionInfo small{16, 0, 0, 0, 0};
    EXPECT_EQ(DllGetVersion(&small), static_cast<std::int32_t>(0x80004002u));
    TesselDllVersionInfo2 info{};
    // The storage is the larger record but the size claims the smaller one. The library must go by
    // the size, so the fields behind the first part act as a guard here.
    info.info1.cbSize = sizeof(TesselDllVersionInfo);
    // A marker that must still be there after the first call, and must be replaced after the
    // second, which announces the full size.
    info.ullVersion = 99;
    EXPECT_EQ(DllGetVersion(&info.info1), 0);
    EXPECT_EQ(info.info1.dwMajorVersion, 1u);
    EXPECT_EQ(info.info1.dwMinorVersion, 0x10000u);
    EXPECT_EQ(info.info1.dwBuildNumber, 1u);
    EXPECT_EQ(info.info1.dwPlatformID, 2u);
    EXPECT_EQ(info.ullVersion, 99u);  // a version-1 record is not written past its size
    info.info1.cbSize = sizeof(TesselDllVersionInfo2);
    // Set to a value other than 0, so that the 0 expected below shows the field being written when
    // the size covers it.
    info.dwFlags = 7;
    EXPECT_EQ(DllGetVersion(&info.info1), 0);
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.ullVersion, 0x0001000100000000ull);
    // The size the caller states selects the record, so it has to match the platform's layout: 20
    // bytes of the first record, 4 of flags and 8 of version make 32 without padding.
    static_assert(sizeof(TesselDllVersionInfo2) == 32, "DLLVERSIONINFO2 layout");
}

}  // namespace
