/*
 * Drives the boot loader's C interface against a simulated module and checks the transferred
 * bytes, the decoded answers, the last error, the progress calls and the message boxes. A test
 * arms a fault or stores a file in the simulated module, makes the calls, then compares the
 * recorded transfers and the module's contents with what it expects. The interface counts files
 * from 0 and the module from 1, so index 4 is file 5. The boot image is file 300 at the module,
 * but uploads and boot formats name it by TESSEL_BOOT_IMAGE. The upload tests run in both exchange
 * modes, with the read prefix and without.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf16.h"
#include "platform/variant_time.h"
#include "tessel/boot_frame.h"
#include "tests/tessel/dsp_fixture.h"

namespace {

using testsupport::Bytes;
using testsupport::DspTest;
using testsupport::SpiTransfer;

// Builds an expected frame: the four family letters, then what the caller gives, which is the
// command byte, the word count and the words with their high byte first.
Bytes Boot(std::initializer_list<std::uint8_t> rest) {
    Bytes bytes;
    bytes.reserve(4 + rest.size());
    for (char c : {'B', 'O', 'O', 'T'}) bytes.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : rest) bytes.push_back(b);
    return bytes;
}

// Test data whose bytes depend on their place. Steps of 7 alone would repeat after 256 bytes, so i
// >> 8 shifts each further block by one: byte 0 is seed, byte 1 is seed + 7 and byte 256 is seed +
// 1. Packets that were swapped or sent twice therefore show up in a comparison.
Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

std::string Utf8(const char16_t* text) { return platform::Utf16ToUtf8(text); }

// Converts a date for comparison with the library's results. It uses EXPECT because googletest's
// ASSERT macros need a function that returns void; a date that cannot be converted fails the test
// here.
double VariantOf(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                 std::uint16_t s) {
    platform::SystemTime time;
    time.year = y;
    time.month = mo;
    time.day = d;
    time.hour = h;
    time.minute = mi;
    time.second = s;
    double variant = 0;
    EXPECT_TRUE(platform::SystemTimeToVariantTime(time, &variant));
    return variant;
}

// The progress calls of the callback, in order.
struct ProgressLog {
    std::mutex mutex;
    std::vector<std::uint32_t> percents;
    std::uint32_t value = 0;
};
// The progress callback is a plain function that gets two numbers, so it finds the running test's
// log through this pointer. It is set only between SetUp and TearDown, and RecordProgress uses it
// without a check.
ProgressLog* g_progress = nullptr;

// Appends the percentage and keeps just the latest value, which is the number the caller handed to
// the library along with the callback.
uint32_t TESSEL_CALL RecordProgress(uint32_t percent, uint32_t value) {
    std::lock_guard<std::mutex> lock(g_progress->mutex);
    g_progress->percents.push_back(percent);
    g_progress->value = value;
    return 0;
}

class BootTest : public DspTest {
protected:
    // The log is published after the base is set up and withdrawn before the base is taken down,
    // so the pointer is valid for the whole body of a test.
    void SetUp() override {
        DspTest::SetUp();
        g_progress = &progress;
    }
    void TearDown() override {
        g_progress = nullptr;
        DspTest::TearDown();
    }
    // googletest makes a new fixture object for each test, so the log starts empty. A test with
    // several uploads has to clear the percentages between them.
    ProgressLog progress;
};

// ---- Frames, byte by byte -------------------------------------------------------------------

struct FrameCase {
    const char* name;
    std::function<void()> call;
    Bytes frame;
    // Expected beside the bytes because it can be the only difference: memory type and memory size
    // send the same frame, one with 100 and the other with 50.
    std::uint16_t paramB;
};

// Addresses travel as sectors of 4096 bytes. Allocating index 2 from 0x10000 to 0x30000 sends file
// number 3, first sector 0x10 and a length of 0x20 sectors. The boot image's number 300 goes out
// as 0x01, 0x2C.
TEST_F(BootTest, CommandFramesAreLaidOutByteByByte) {
    const std::vector<FrameCase> cases = {
        {"allocate index 2 from 0x10000 to 0x30000", [] { XMOSBoot_AllocateFile(2, 0x10000, 0x30000); },
         Boot({0x2A, 0x03, 0x00, 0x03, 0x00, 0x10, 0x00, 0x20}), 100},
        {"erase index 0", [] { XMOSBoot_EraseFile(0); }, Boot({0x2D, 0x01, 0x00, 0x01}), 100},
        {"close the boot image", [] { XMOSBoot_CloseFile(300); }, Boot({0x32, 0x01, 0x01, 0x2C}), 50},
        {"close index 4", [] { XMOSBoot_CloseFile(4); }, Boot({0x32, 0x01, 0x00, 0x05}), 50},
        {"format index 14", [] { XMOSBoot_FormatFile(14); }, Boot({0x30, 0x01, 0x00, 0x0F}), 50},
        {"format the boot area", [] { XMOSBoot_FormatBootFile(TESSEL_BOOT_IMAGE); },
         Boot({0x3A, 0x01, 0x00, 0xFF}), 50},
        {"set type 2 of index 3", [] { XMOSBoot_SetFileType(3, 2); },
         Boot({0x28, 0x02, 0x00, 0x04, 0x00, 0x02}), 100},
        {"commit", [] { XMOSBoot_Commit(); }, Boot({0x33, 0x00}), 100},
        {"run", [] { XMOSBoot_Run(); }, Boot({0x03, 0x00}), 100},
        {"checksum of the boot image", [] { XMOSBoot_GetChecksum(300); }, Boot({0x29, 0x01, 0x01, 0x2C}), 50},
        {"checksum of index 0", [] { BootLoader_GetFileChecksum(0); }, Boot({0x29, 0x01, 0x00, 0x01}), 50},
        {"version", [] { XMOSBoot_GetVersionType(); }, Boot({0x0B, 0x00}), 100},
        {"product", [] { XMOSBoot_GetProductType(); }, Boot({0x08, 0x00}), 100},
        {"DSP type", [] { XMOSBoot_GetDSPType(); }, Boot({0x09, 0x00}), 100},
        {"memory type", [] { XMOSBoot_GetMemoryType(); }, Boot({0x0A, 0x00}), 100},
        {"memory size", [] { XMOSBoot_GetMemorySize(); }, Boot({0x0A, 0x00}), 50},
    };
    // The exchange mode changes how an answer is fetched, not the command, so the same frames are
    // expected in both.
    for (bool prefix : {true, false}) {
        XMOSSPI_SetReadPrefix(prefix ? 1 : 0);
        for (const FrameCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prefix ? ", read prefix" : ", direct"));
            Forget();
            c.call();
            const auto commands = CommandTransfers("BOOT");
            // Stops here if nothing was sent, as front() needs an element. Only the first frame is
            // compared, because an unconfirmed command may be sent again, as closing a file is.
            ASSERT_FALSE(commands.empty());
            EXPECT_EQ(commands.front().tx, c.frame);
            EXPECT_EQ(commands.front().paramB, c.paramB);
            EXPECT_EQ(commands.front().target, testsupport::kModuleTarget);
        }
    }
}

TEST_F(BootTest, DirectExchangesFlushRightBeforeTheirFrame) {
    // Without the read prefix an answer comes back in the frame's own transfer: whatever the
    // module still held must be drained just before.
    XMOSSPI_SetReadPrefix(0);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"erase", [] { XMOSBoot_EraseFile(0); }},
        {"allocate", [] { XMOSBoot_AllocateFile(1, 0x100000, 0x110000); }},
        {"set type", [] { XMOSBoot_SetFileType(0, 1); }},
        {"commit", [] { XMOSBoot_Commit(); }},
        {"run", [] { XMOSBoot_Run(); }},
        {"product", [] { XMOSBoot_GetProductType(); }},
        {"DSP type", [] { XMOSBoot_GetDSPType(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        Forget();
        call();
        const auto transfers = Transfers();
        // Finds the first transfer that carries a command. The size is checked before the letters
        // are compared, since a shorter transfer would be read past its end.
        const auto frame = std::find_if(transfers.begin(), transfers.end(), [](const SpiTransfer& t) {
            return t.tx.size() >= 4 && std::equal(t.tx.begin(), t.tx.begin() + 4, "BOOT");
        });
        ASSERT_NE(frame, transfers.end());
        // The frame must not be the first transfer, otherwise there is no predecessor to look at
        // in the next step.
        ASSERT_NE(frame, transfers.begin());
        const SpiTransfer& before = *(frame - 1);
        // In direct mode a drain is 16 zero bytes, without the "RD" that starts a read when the
        // prefix is on.
        EXPECT_EQ(before.tx, Bytes(16, 0));
        EXPECT_EQ(before.controlWord, 0x0303);
    }
}

// A file's entry without any of its fields.
int32_t FileEntryOf(int32_t index) {
    return BootLoader_GetFileDesc(index, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}

// A bad argument is refused with last error 87 before anything reaches the device or the module.
TEST_F(BootTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // Failure looks different from call to call: most commands give 0, the type name is empty and
    // the file checksum is 0xFFFF. In the allocation that is too high, the length of 0xFF00
    // sectors would still fit into 16 bits, but the end at 0x10000000 is sector 0x10000 and does
    // not.
    const Bytes data = Pattern(600, 3);
    // Messages are switched on and progress is recorded, so the two checks at the end of the test
    // prove that a refusal comes before either of them.
    const auto upload = [&](int32_t index, std::uint32_t start, std::uint32_t end, const std::uint8_t* bytes) {
        return BootLoader_Send(index, 0, start, end, u"x", bytes, 600, 1, RecordProgress, 0);
    };
    // On the wire index 15 would be file number 16, and 299 the boot image's 300.
    ExpectRefusedBeforeSending({
        {"erase 15", [] { return XMOSBoot_EraseFile(15) == 0; }},
        {"erase 299", [] { return XMOSBoot_EraseFile(299) == 0; }},
        {"allocate 15", [] { return XMOSBoot_AllocateFile(15, 0x100000, 0x110000) == 0; }},
        {"allocate an end before the start", [] { return XMOSBoot_AllocateFile(0, 0x110000, 0x100000) == 0; }},
        {"allocate past the 16-bit sectors", [] { return XMOSBoot_AllocateFile(0, 0x100000, 0x10000000) == 0; }},
        {"set type 15", [] { return XMOSBoot_SetFileType(15, 1) == 0; }},
        {"format 15", [] { return XMOSBoot_FormatFile(15) == 0; }},
        {"format 299", [] { return XMOSBoot_FormatFile(299) == 0; }},
        {"format a boot area past 16 bits", [] { return XMOSBoot_FormatBootFile(0x100FF) == 0; }},
        {"close 15", [] { return XMOSBoot_CloseFile(15) == 0; }},
        {"close 299", [] { return XMOSBoot_CloseFile(299) == 0; }},
        {"name 15", [] { return XMOSBoot_SetFileNameDate(15, u"x", 2.0) == 0; }},
        {"data without a buffer", [] { return XMOSBoot_SendFile(0, nullptr, 1000, 25, 80, RecordProgress, 0) == 0; }},
        {"data of size -1", [&] { return XMOSBoot_SendFile(0, data.data(), -1, 25, 80, RecordProgress, 0) == 0; }},
        {"checksum of 15", [] { return XMOSBoot_GetChecksum(15) == 0; }},
        {"checksum of 299", [] { return XMOSBoot_GetChecksum(299) == 0; }},
        {"type name 4", [] { return Utf8(BootLoader_GetTypeName(4)).empty(); }},
        {"type name -1", [] { return Utf8(BootLoader_GetTypeName(-1)).empty(); }},
        {"file entry 15", [] { return FileEntryOf(15) == 0; }},
        {"file entry -1", [] { return FileEntryOf(-1) == 0; }},
        {"file checksum of 15", [] { return BootLoader_GetFileChecksum(15) == 0xFFFF; }},
        {"file checksum of 299", [] { return BootLoader_GetFileChecksum(299) == 0xFFFF; }},
        {"local checksum without data", [] { return BootLoader_ComputeFileChecksum(nullptr, 3) == 0; }},
        {"upload to 15", [&] { return upload(15, 0x100000, 0x110000, data.data()) == 0; }},
        {"upload without data", [&] { return upload(0, 0x100000, 0x110000, nullptr) == 0; }},
        {"upload to a range that ends before it starts", [&] { return upload(0, 0x110000, 0x100000, data.data()) == 0; }},
    });
    EXPECT_TRUE(progress.percents.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The calls build on one another, so their order matters. File 0 is allocated, typed, named,
// formatted, filled and closed before its checksum is compared, and erased only afterwards. The
// upload to index 1 then provides the file that the entry and checksum calls read. The calls that
// start the module come last.
TEST_F(BootTest, EverySuccessLeavesLastErrorZero) {
    const Bytes data = Pattern(600, 3);
    // The checksum is the sum of the bytes cut to 16 bits. 600 bytes can add up to as much as
    // 153000, so the cut has to be made here too.
    const std::uint16_t sum = static_cast<std::uint16_t>(std::accumulate(data.begin(), data.end(), 0u));
    const double date = VariantOf(2015, 3, 7, 14, 5, 9);
    // The name and the start are filled by the file entry call in the table and compared in the
    // same expression, where && makes sure that the call comes first.
    char16_t name[TESSEL_FILE_NAME_LENGTH] = {};
    std::uint32_t start = 0;
    ExpectLastErrors({
        {"XMOSBoot_Flush", [] {
             XMOSBoot_Flush();
             return true;
         }, 0},
        {"XMOSBoot_GetVersionType", [] { return Utf8(XMOSBoot_GetVersionType()) == "2.58"; }, 0},
        {"XMOSBoot_GetProductType", [] { return Utf8(XMOSBoot_GetProductType()) == "Ferrox 310 + USB"; }, 0},
        {"XMOSBoot_GetDSPType", [] { return Utf8(XMOSBoot_GetDSPType()) == "41 44 53 50"; }, 0},
        {"XMOSBoot_GetMemoryType", [] { return Utf8(XMOSBoot_GetMemoryType()) == "1F 27 47 01"; }, 0},
        {"XMOSBoot_GetMemorySize", [] { return XMOSBoot_GetMemorySize() == 4194304; }, 0},
        {"XMOSBoot_BuildFAI", [] { return XMOSBoot_BuildFAI() == 1; }, 0},
        {"XMOSBoot_AllocateFile", [] { return XMOSBoot_AllocateFile(0, 0x100000, 0x110000) == 1; }, 0},
        {"XMOSBoot_SetFileType", [] { return XMOSBoot_SetFileType(0, 2) == 1; }, 0},
        {"XMOSBoot_Commit", [] { return XMOSBoot_Commit() == 1; }, 0},
        {"XMOSBoot_SetFileNameDate", [&] { return XMOSBoot_SetFileNameDate(0, u"Track.bin", date) == 1; }, 0},
        {"XMOSBoot_FormatFile", [] { return XMOSBoot_FormatFile(0) == 1; }, 0},
        {"XMOSBoot_SendFile", [&] { return XMOSBoot_SendFile(0, data.data(), 600, 25, 80, RecordProgress, 0) == 1; },
         0},
        {"XMOSBoot_SendFile of nothing", [] { return XMOSBoot_SendFile(0, nullptr, 0, 25, 80, RecordProgress, 0) == 1; },
         0},
        {"XMOSBoot_CloseFile", [] { return XMOSBoot_CloseFile(0) == 1; }, 0},
        {"XMOSBoot_GetChecksum", [&] { return XMOSBoot_GetChecksum(0) == sum; }, 0},
        {"XMOSBoot_EraseFile", [] { return XMOSBoot_EraseFile(0) == 1; }, 0},
        {"XMOSBoot_FormatBootFile", [] { return XMOSBoot_FormatBootFile(TESSEL_BOOT_IMAGE) == 1; }, 0},
        {"BootLoader_Init", [] { return BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask) == 1; },
         0},
        {"BootLoader_GetVersion", [] { return Utf8(BootLoader_GetVersion()) == "2.58"; }, 0},
        {"BootLoader_GetProduct", [] { return Utf8(BootLoader_GetProduct()) == "Ferrox 310 + USB"; }, 0},
        {"BootLoader_GetDSP", [] { return Utf8(BootLoader_GetDSP()) == "41 44 53 50"; }, 0},
        {"BootLoader_GetMemory", [] { return BootLoader_GetMemory() == 4194304; }, 0},
        {"BootLoader_GetTypeName", [] { return Utf8(BootLoader_GetTypeName(1)) == "Boot"; }, 0},
        {"BootLoader_MaxFiles", [] { return BootLoader_MaxFiles() == 15; }, 0},
        {"BootLoader_Send", [&] {
             return BootLoader_Send(1, 2, 0x120000, 0x130000, u"Up.bin", data.data(), 600, 1, RecordProgress, 0) == 1;
         }, 0},
        {"BootLoader_GetFileDesc", [&] {
             return BootLoader_GetFileDesc(1, nullptr, &start, nullptr, nullptr, name, TESSEL_FILE_NAME_LENGTH, nullptr,
                                           nullptr) == 1 &&
                    start == 0x120000 && std::u16string(name) == u"Up.bin";
         }, 0},
        {"BootLoader_GetFileChecksum", [&] { return BootLoader_GetFileChecksum(1) == sum; }, 0},
        {"BootLoader_ComputeFileChecksum", [&] { return BootLoader_ComputeFileChecksum(data.data(), 600) == sum; }, 0},
        {"XMOSBoot_Run", [] { return XMOSBoot_Run() == 1; }, 0},
        {"BootLoader_Boot", [] { return BootLoader_Boot() == 1; }, 0},
    });
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A refused text query still returns a text, and 0 can be a real checksum, so the last error is
// what tells a caller that the answer did not come. Each row may carry a step that arms the fault
// before the call and one that clears it afterwards.
TEST_F(BootTest, EveryFailureLeavesItsReason) {
    const Bytes data = Pattern(600, 3);
    // File 1 is index 0 in the calls below. It starts at sector 0x100, which is address 0x100000,
    // and has 16 sectors.
    module->PutFile(1, 0x100, 16, 0, {}, {});
    // Makes the step that lets the module refuse a command the given number of times. Reading the
    // table, naming and closing need two refusals, because these calls ask a second time and one
    // refusal would be made good by the repeat.
    const auto refuse = [this](std::uint8_t command, unsigned times = 1) {
        return [this, command, times] { module->Refuse("BOOT", command, times); };
    };
    // Without reports from the device a call cannot see that its transfer is done. This is the
    // fault used for the calls whose failure does not depend on the module's answer: the flush and
    // the two that start the module.
    const auto noReport = [this] { device->StallReads(true); };
    const auto reportsAgain = [this] {
        device->StallReads(false);
        SettleReports();
    };
    const auto noMemoryChip = [this] { module->ReportNoMemoryChip(true); };
    const auto memoryChip = [this] { module->ReportNoMemoryChip(false); };
    // One code stands for everything that was not confirmed at this level. The upload in the last
    // row has a code of its own, because there the answers came and the contents were wrong.
    const platform::Dword noAnswer = platform::kErrorInternalError;
    ExpectLastErrors({
        {"XMOSBoot_Flush, no report after its read", [] {
             XMOSBoot_Flush();
             return true;
         }, noAnswer, noReport, reportsAgain},
        {"XMOSBoot_GetVersionType refused", [] { return XMOSBoot_GetVersionType() != nullptr; }, noAnswer, refuse(0x0B)},
        {"XMOSBoot_GetProductType refused", [] { return XMOSBoot_GetProductType() != nullptr; }, noAnswer, refuse(0x08)},
        {"XMOSBoot_GetDSPType refused", [] { return XMOSBoot_GetDSPType() != nullptr; }, noAnswer, refuse(0x09)},
        {"XMOSBoot_GetMemoryType refused", [] { return XMOSBoot_GetMemoryType() != nullptr; }, noAnswer, refuse(0x0A)},
        {"XMOSBoot_GetMemorySize, no memory chip", [] { return XMOSBoot_GetMemorySize() == 0; }, noAnswer, noMemoryChip,
         memoryChip},
        {"XMOSBoot_BuildFAI refused twice", [] { return XMOSBoot_BuildFAI() == 0; }, noAnswer, refuse(0x2B, 2)},
        {"XMOSBoot_EraseFile refused", [] { return XMOSBoot_EraseFile(0) == 0; }, noAnswer, refuse(0x2D)},
        {"XMOSBoot_AllocateFile refused", [] { return XMOSBoot_AllocateFile(1, 0x200000, 0x210000) == 0; }, noAnswer,
         refuse(0x2A)},
        {"XMOSBoot_SetFileType refused", [] { return XMOSBoot_SetFileType(0, 2) == 0; }, noAnswer, refuse(0x28)},
        {"XMOSBoot_Commit refused", [] { return XMOSBoot_Commit() == 0; }, noAnswer, refuse(0x33)},
        {"XMOSBoot_SetFileNameDate refused twice", [] { return XMOSBoot_SetFileNameDate(0, u"x", 2.0) == 0; }, noAnswer,
         refuse(0x2C, 2)},
        {"XMOSBoot_FormatFile refused", [] { return XMOSBoot_FormatFile(0) == 0; }, noAnswer, refuse(0x30)},
        {"XMOSBoot_FormatBootFile refused", [] { return XMOSBoot_FormatBootFile(TESSEL_BOOT_IMAGE) == 0; }, noAnswer,
         refuse(0x3A)},
        {"XMOSBoot_SendFile refused", [&] { return XMOSBoot_SendFile(0, data.data(), 600, 25, 80, nullptr, 0) == 0; },
         noAnswer, refuse(0x31)},
        {"XMOSBoot_CloseFile refused twice", [] { return XMOSBoot_CloseFile(0) == 0; }, noAnswer, refuse(0x32, 2)},
        {"XMOSBoot_GetChecksum refused", [] { return XMOSBoot_GetChecksum(0) == 0; }, noAnswer, refuse(0x29)},
        {"XMOSBoot_Run, no report after it", [] { return XMOSBoot_Run() == 0; }, noAnswer, noReport, reportsAgain},
        {"BootLoader_Boot, no report after it", [] { return BootLoader_Boot() == 0; }, noAnswer, noReport,
         reportsAgain},
        {"BootLoader_Init, no memory chip",
         [] { return BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask) == 0; }, noAnswer,
         noMemoryChip, memoryChip},
        {"BootLoader_GetFileChecksum refused", [] { return BootLoader_GetFileChecksum(0) == 0; }, noAnswer,
         refuse(0x29)},
        {"BootLoader_Send, the module holds other bytes", [&] {
             return BootLoader_Send(2, 0, 0x300000, 0x310000, u"x", data.data(), 600, 0, nullptr, 0) == 0;
         }, TESSEL_ERROR_CHECKSUM, [this] {
             ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
             module->CorruptStore(1);
         }},
    });
}

TEST_F(BootTest, WithoutAConnectionCallsFailAtOnce) {
    // The module's busy line was up in the last report: nothing may wait on it after the close.
    CloseWhileTheModuleIsBusy();
    const Bytes data = Pattern(600, 3);
    // The identity calls still return texts, the ones that an answer of nothing but zeros decodes
    // to: a version of 0 reads as "0.00" and an unknown product as its four zero bytes and the
    // code in brackets.
    ExpectEachFailsAtOnce({
        {"flush", [] {
             XMOSBoot_Flush();
             return true;
         }},
        {"version", [] { return Utf8(XMOSBoot_GetVersionType()) == "0.00"; }},
        {"product", [] { return Utf8(XMOSBoot_GetProductType()) == "00 00 00 00 [00000000]"; }},
        {"DSP type", [] { return Utf8(XMOSBoot_GetDSPType()) == "00 00 00 00"; }},
        {"memory type", [] { return Utf8(XMOSBoot_GetMemoryType()) == "00 00 00 00"; }},
        {"memory size", [] { return XMOSBoot_GetMemorySize() == 0; }},
        {"table", [] { return XMOSBoot_BuildFAI() == 0; }},
        {"erase", [] { return XMOSBoot_EraseFile(0) == 0; }},
        {"allocate", [] { return XMOSBoot_AllocateFile(0, 0x100000, 0x110000) == 0; }},
        {"set type", [] { return XMOSBoot_SetFileType(0, 1) == 0; }},
        {"commit", [] { return XMOSBoot_Commit() == 0; }},
        {"name", [] { return XMOSBoot_SetFileNameDate(0, u"x", 2.0) == 0; }},
        {"format", [] { return XMOSBoot_FormatFile(0) == 0; }},
        {"format the boot area", [] { return XMOSBoot_FormatBootFile(TESSEL_BOOT_IMAGE) == 0; }},
        {"data", [&] { return XMOSBoot_SendFile(0, data.data(), 600, 25, 80, nullptr, 0) == 0; }},
        {"close", [] { return XMOSBoot_CloseFile(0) == 0; }},
        {"checksum", [] { return XMOSBoot_GetChecksum(0) == 0; }},
        {"run", [] { return XMOSBoot_Run() == 0; }},
        {"init", [] { return BootLoader_Init(2, 2) == 0; }},
        {"boot", [] { return BootLoader_Boot() == 0; }},
        {"file checksum", [] { return BootLoader_GetFileChecksum(0) == 0; }},
        {"upload", [&] {
             return BootLoader_Send(0, 0, 0x100000, 0x110000, u"x", data.data(), 600, 1, RecordProgress, 0) == 0;
         }},
    });
    EXPECT_TRUE(progress.percents.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
    // Checked at the module as well, so a call that failed quickly but had already sent its
    // command would be noticed.
    EXPECT_TRUE(module->Commands().empty());
}

TEST_F(BootTest, TheModuleSharesItsTargetWithTheCalibrationMemory) {
    // The memory's one-byte commands reach the memory, not the module; the module's frames, its
    // "RD" reads and the zeros that drain it reach the module.
    const std::uint8_t enable[] = {0x06};
    // The usual order for a serial memory: 0x06 allows writing, 0x02 writes the bytes that follow
    // address 42, 0x05 reads the status and 0x03 reads back from the address. A write without the
    // enable before it would be ignored.
    const std::uint8_t write[] = {0x02, 42, 0xD2, 0x04, 0x00, 0x00};
    const std::uint8_t read[] = {0x03, 42};
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 10, enable, 1, nullptr, 0), 1);
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, write, 6, nullptr, 0), 1);
    const std::uint8_t status[] = {0x05};
    // Bit 0 of the status stays set while the memory is still writing, and reading the data has to
    // wait for it to clear.
    ASSERT_TRUE(testsupport::WaitPatiently([&] {
        // Starts as busy, so a transfer that succeeded without filling the byte would not pass for
        // a finished write.
        std::uint8_t got = 0x01;
        return WriteSPIEx(2, 0, 0, 3, 10, status, 1, &got, 1) == 1 && (got & 0x01) == 0;
    }));
    std::uint8_t back[4] = {};
    ASSERT_EQ(WriteSPIEx(2, 0, 0, 3, 25, read, 2, back, 4), 1);
    EXPECT_EQ(Bytes(back, back + 4), (Bytes{0xD2, 0x04, 0x00, 0x00}));
    // None of the memory's commands may have been taken for a command of the module, and the
    // module must still answer normally after them.
    EXPECT_TRUE(module->Commands().empty());
    EXPECT_EQ(Utf8(XMOSBoot_GetVersionType()), "2.58");
}

TEST_F(BootTest, TheFlushReadsAwayWaitingAnswersOnly) {
    for (bool prefix : {true, false}) {
        SCOPED_TRACE(prefix ? "read prefix" : "direct");
        XMOSSPI_SetReadPrefix(prefix ? 1 : 0);
        // An answer waits: the module's busy line is down until it has been read.
        const Bytes commit = Boot({0x33, 0x00});
        // Sent as a raw transfer with no room for an answer, so the answer stays in the module.
        // XMOSBoot_Commit would have fetched it and left the flush nothing to do.
        WriteSPIEx(testsupport::kModuleTarget, 0, 0, 3, 100, commit.data(), 6, nullptr, 0);
        // Drops the commit from the record, so that the single transfer counted below is the
        // flush's own.
        Forget();
        XMOSBoot_Flush();
        const auto transfers = Transfers();
        ASSERT_EQ(transfers.size(), 1u);  // the read took the answer, the line went up
        Bytes block(16, 0);
        // With the prefix the block starts with "RD" and the rest is zeros; without it all 16
        // bytes are zero.
        if (prefix) block[0] = 'R', block[1] = 'D';
        EXPECT_EQ(transfers[0].tx, block);
        EXPECT_EQ(transfers[0].controlWord, 0x0303);
        EXPECT_EQ(transfers[0].gpioMask, 0);
        EXPECT_EQ(transfers[0].rxLength, 16);
    }
}

// The count byte gives the packet's words: 256 bytes are 128 words or 0x80, the remaining 88 bytes
// of 600 are 44 or 0x2C, and 5 bytes round up to 3. The transfer itself has the full 262 bytes
// whatever the count says.
TEST_F(BootTest, DataPacketsCarryEveryByteInSwappedWords) {
    module->PutFile(1, 100, 4, 0, {}, {});
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::uint8_t> counts;
        std::vector<std::uint32_t> progress;
    };
    // Progress runs from 25 to 80 by the bytes sent before a packet, rounded down, and the last
    // packet reports the end value. For 600 bytes the second packet gives 25 + 55 * 256 / 600 =
    // 48, and the third gives 80 instead of 71. With no data the end value is still reported once.
    const Case cases[] = {
        {"600 bytes: 256, 256 and 88", 600, {0x80, 0x80, 0x2C}, {25, 48, 80}},
        {"512 bytes: two full packets", 512, {0x80, 0x80}, {25, 80}},
        {"1024 bytes", 1024, {0x80, 0x80, 0x80, 0x80}, {25, 38, 52, 80}},
        {"5 bytes: the last one padded", 5, {0x03}, {80}},
        {"nothing", 0, {}, {80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(XMOSBoot_FormatFile(0), 1);
        // Forgetting after the format keeps its frame out of the list, which then holds data
        // packets alone.
        Forget();
        // The log lives as long as the test, so the percentages of the case before have to go.
        progress.percents.clear();
        const Bytes data = Pattern(c.size, 0x11);
        EXPECT_EQ(XMOSBoot_SendFile(0, data.data(), static_cast<int32_t>(c.size), 25, 80, RecordProgress, 77), 1);
        const auto packets = CommandTransfers("BOOT");
        ASSERT_EQ(packets.size(), c.counts.size());
        for (std::size_t p = 0; p < packets.size(); ++p) {
            const Bytes& tx = packets[p].tx;
            ASSERT_EQ(tx.size(), 262u);
            EXPECT_EQ(Bytes(tx.begin(), tx.begin() + 6), Boot({0x31, c.counts[p]}));
            EXPECT_EQ(packets[p].paramB, 50);
            Bytes expected(256, 0);
            // i ^ 1 exchanges the two bytes of a word: byte 0 goes to place 1 and byte 1 to place
            // 0. In the case of 5 bytes the last one, byte 4, lands at place 5, and place 4 keeps
            // the 0 that pads the word.
            for (std::size_t i = 0; i < 256 && p * 256 + i < c.size; ++i) expected[i ^ 1] = data[p * 256 + i];
            EXPECT_EQ(Bytes(tx.begin() + 6, tx.end()), expected);
        }
        EXPECT_EQ(progress.percents, c.progress);
        EXPECT_EQ(progress.value, 77u);
    }
}

// The naming frame: the file number, then the 128-byte block with '*' for every empty byte and
// each byte pair swapped.
Bytes Swapped(const std::string& plain) {
    Bytes wire(plain.size());
    // The text must have an even length, because the last byte of an odd one would be written one
    // past the end. The block used here has 128 bytes.
    for (std::size_t i = 0; i < plain.size(); ++i) wire[i ^ 1] = static_cast<std::uint8_t>(plain[i]);
    return wire;
}

TEST_F(BootTest, NamingSendsTheSwappedStarFilledBlock) {
    const double date = VariantOf(2015, 3, 7, 14, 5, 9);
    // Index 6 is file 7, which the module does not have, so it does not confirm and the call
    // returns 0. The frame is still sent and can be compared.
    ASSERT_EQ(XMOSBoot_SetFileNameDate(6, u"Test.bin", date), 0);  // no such file at the module
    const auto frames = CommandTransfers("BOOT");
    ASSERT_EQ(frames.size(), 2u);  // asked twice: the module did not confirm
    // The block is 64 bytes of name, two dates of 19 characters with a star each, and 24 stars: 64
    // + 20 + 20 + 24 = 128. Both dates are the same because the file had no earlier one.
    const std::string plain = "Test.bin" + std::string(56, '*') + "2015-03-07 14:05:09*" + "2015-03-07 14:05:09*" +
                              std::string(24, '*');
    // The count of 0x3F says 63 words, although the file number and the block make 65. The frame
    // is expected with that smaller count.
    Bytes expected = Boot({0x2C, 0x3F, 0x00, 0x07});
    const Bytes block = Swapped(plain);
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(frames[0].tx, expected);
    EXPECT_EQ(frames[0].paramB, 100);
}

// The first date given to a file stays its creation date and later ones replace the modification
// date. A null name keeps the name that is there.
TEST_F(BootTest, NamingKeepsTheFirstDateAndCutsLongNames) {
    module->PutFile(2, 100, 4, 0, {}, {});
    // Reading the table first puts file 2 into the cache, from which the later calls take the name
    // and the dates they keep.
    ASSERT_EQ(XMOSBoot_BuildFAI(), 1);
    const std::u16string longName(70, u'n');
    const double first = VariantOf(2020, 1, 2, 3, 4, 5);
    const double second = VariantOf(2021, 6, 7, 8, 9, 10);
    ASSERT_EQ(XMOSBoot_SetFileNameDate(1, longName.c_str(), first), 1);
    ASSERT_EQ(XMOSBoot_SetFileNameDate(1, nullptr, second), 1);
    ASSERT_EQ(XMOSBoot_SetFileNameDate(1, nullptr, 1.0), 1);  // replaces neither date
    char16_t name[80] = {};
    double created = 0, modified = 0;
    ASSERT_EQ(BootLoader_GetFileDesc(1, nullptr, nullptr, nullptr, nullptr, name, 80, &created, &modified), 1);
    // 70 characters are cut to 62, two fewer than the 64 bytes of the name field.
    EXPECT_EQ(std::u16string(name), std::u16string(62, u'n'));
    EXPECT_EQ(created, first);
    EXPECT_EQ(modified, second);
    // The block stored in the module is read as well, so that the cache and the module are shown
    // to agree on the name and both dates.
    const sim::DspModule::Label label = sim::DspModule::ReadBlock(module->FileAt(2).block);
    EXPECT_EQ(label.name, std::string(62, 'n'));
    EXPECT_EQ(label.created, "2020-01-02 03:04:05");
    EXPECT_EQ(label.modified, "2021-06-07 08:09:10");
}

TEST_F(BootTest, NamingAnIndexOutsideTheTableSendsNothing) {
    // Cleared first, because an error left by an earlier call could otherwise pass for this one.
    platform::SetLastError(0);
    EXPECT_EQ(XMOSBoot_SetFileNameDate(15, u"x", 2.0), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
    EXPECT_TRUE(Transfers().empty());
}

// ---- Decoding the module's answers ----------------------------------------------------------

TEST_F(BootTest, IdentityTexts) {
    struct Case {
        const char* name;
        std::function<void(sim::DspModuleOptions&)> set;
        std::function<std::string()> query;
        std::string text;
    };
    // The version is a number in hundredths with two decimals kept: 0x0102 is 258 and reads
    // "2.58", while 5 reads "0.05". A product code without a name falls back to its bytes and the
    // code in brackets.
    const std::vector<Case> cases = {
        {"version 01 02", [](auto& o) { o.version = 0x0102; }, [] { return Utf8(XMOSBoot_GetVersionType()); }, "2.58"},
        {"version 00 05", [](auto& o) { o.version = 5; }, [] { return Utf8(XMOSBoot_GetVersionType()); }, "0.05"},
        {"known product", [](auto& o) { o.productCode = 0x105010; }, [] { return Utf8(XMOSBoot_GetProductType()); },
         "Ferrox 310 + USB"},
        {"product 0x005000", [](auto& o) { o.productCode = 0x005000; }, [] { return Utf8(XMOSBoot_GetProductType()); },
         "Ferrox 310"},
        {"product 0x407020", [](auto& o) { o.productCode = 0x407020; }, [] { return Utf8(XMOSBoot_GetProductType()); },
         "Ferrox 320"},
        {"product 0x145010", [](auto& o) { o.productCode = 0x145010; }, [] { return Utf8(XMOSBoot_GetProductType()); },
         "Ferrox 310 + USB Ext. Temp."},
        {"unknown product", [](auto& o) { o.productCode = 0x00123456; },
         [] { return Utf8(XMOSBoot_GetProductType()); }, "00 12 34 56 [00123456]"},
        {"DSP type", [](auto& o) { o.dspId = {0x12, 0xAB, 0x00, 0x7F}; }, [] { return Utf8(XMOSBoot_GetDSPType()); },
         "12 AB 00 7F"},
        {"memory type", [](auto& o) { o.memoryCode = 0x47; }, [] { return Utf8(XMOSBoot_GetMemoryType()); },
         "1F 27 47 01"},
    };
    for (bool prefix : {true, false}) {
        XMOSSPI_SetReadPrefix(prefix ? 1 : 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prefix ? ", read prefix" : ", direct"));
            sim::DspModuleOptions options;
            c.set(options);
            // Each case gets a module with default options except for the one its function
            // changes, so no case depends on the one before it.
            ReplaceModule(options);
            EXPECT_EQ(c.query(), c.text);
        }
    }
}

// An answer of filler leads to one more request and no further. If the second answer is filler too
// it is decoded as it stands, so the caller gets a meaningless version rather than an endless
// wait.
TEST_F(BootTest, FillerAnswersAreAskedForOnce) {
    module->AnswerFiller(1);
    EXPECT_EQ(Utf8(XMOSBoot_GetVersionType()), "2.58");
    EXPECT_EQ(module->CountCommands("BOOT", 0x0B), 2u);
    // Clears the count, so the 2 expected below again means the request and its single repeat.
    module->ClearCommands();
    module->AnswerFiller(2);
    // 52428 is 0xCCCC, which is what a version word made of two filler bytes reads as.
    EXPECT_EQ(Utf8(XMOSBoot_GetVersionType()), "524.28");
    EXPECT_EQ(module->CountCommands("BOOT", 0x0B), 2u);
}

TEST_F(BootTest, MemorySizes) {
    struct Case {
        const char* name;
        std::uint8_t code;
        bool noChip;
        std::uint32_t size;
        const char* line;
        std::size_t attempts;
    };
    // Two different things give a size of 0. An answer that cannot be used, such as a missing chip
    // or code 0, is asked for three times. An unknown code like 0x05 is a proper answer and is
    // taken at once.
    const Case cases[] = {
        {"4 MiB", 0x47, false, 4194304, "GetMemorySize() :: 4194304\n", 1},
        {"128 KiB", 0x49, false, 131072, "GetMemorySize() :: 131072\n", 1},
        {"1 MiB", 0xC7, false, 1048576, "GetMemorySize() :: 1048576\n", 1},
        {"no chip", 0x47, true, 0, "Memory: No Chip!\n", 3},
        {"unknown chip", 0x05, false, 0, "Memory: Unknown Chip\n", 1},
        {"code 0", 0x00, false, 0, "Memory: Unknown Chip\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::DspModuleOptions options;
        options.memoryCode = c.code;
        ReplaceModule(options);
        module->ReportNoMemoryChip(c.noChip);
        Forget();
        EXPECT_EQ(XMOSBoot_GetMemorySize(), c.size);
        EXPECT_TRUE(debug.Contains(c.line)) << debug.Text();
        EXPECT_EQ(module->CountCommands("BOOT", 0x0A), c.attempts);
        if (c.size == 0) {
            // The number after @ is the offset in the answer: the head takes eight bytes, so 10 is
            // the third payload byte, where the size code stands.
            EXPECT_TRUE(debug.Contains("Command: 0x0A :: Want: 0x40@10"));
        }
    }
}

// A valid date must come back as the same text, and an invalid one gives 0.0, which stands for no
// date. The invalid ones include 29 February in a year that is not a leap year, a month of 13 or
// 0, a second of 60, a year of two digits and a number far too long for a year.
TEST(DateText, RoundTripsThroughTheParser) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"2015-03-07 14:05:09", true},
        {"1999-12-31 23:59:59", true},
        {"2024-02-29 00:00:00", true},
        {"2023-02-29 00:00:00", false},
        {"99999999999", false},
        {"2015-13-07 14:05:09", false},
        {"2015-03-07 14:05:60", false},
        {"2015-00-07 14:05:09", false},
        {"15-03-07 14:05:09", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        // The field length of 20 covers 19 characters and the terminator. Shorter texts rely on
        // the parser stopping at their terminator, as the length given here reaches past their
        // end.
        const double date = tessel::ParseDate(reinterpret_cast<const std::uint8_t*>(text.c_str()), 20);
        if (c.valid) {
            EXPECT_GT(date, 0.0);
            EXPECT_EQ(tessel::DateText(date), text);
        } else {
            EXPECT_EQ(date, 0.0);
        }
    }
}

TEST(DateText, TheParserStaysInsideItsField) {
    // 20 digits without a terminator, then a byte past the field that must not be read.
    std::uint8_t field[21];
    std::memset(field, '9', sizeof field);
    // The value of an endless run of digits must not matter either: whatever the number becomes,
    // it is no valid date.
    EXPECT_EQ(tessel::ParseDate(field, 20), 0.0);
    // Digits past the field are not the field's: a 19-byte field ends the seconds at "09".
    const std::string cut = "2015-03-07 14:05:0912";
    EXPECT_EQ(tessel::DateText(tessel::ParseDate(reinterpret_cast<const std::uint8_t*>(cut.data()), 19)),
              "2015-03-07 14:05:09");
    EXPECT_EQ(tessel::ParseDate(reinterpret_cast<const std::uint8_t*>(cut.data()), 21), 0.0);  // second 912
}

TEST(NameDateBlock, EncodedBlocksDecodeAndStarsReadAsNothing) {
    // The two dates differ, so encoding or decoding them in exchanged places would fail the
    // comparison. Note that the modification date is passed before the creation date.
    const double modified = VariantOf(2015, 3, 7, 14, 5, 9);
    const double created = VariantOf(2001, 2, 3, 4, 5, 6);
    const tessel::NameDateBlock wire = tessel::EncodeNameDateBlock(u"Song.wav", modified, created);
    // Unused bytes are filled with '*', so a written block has none of the values 0, 0xCC and 0xFF
    // in it and differs from one that is empty, filler or erased.
    EXPECT_TRUE(std::none_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == 0 || b == 0xCC || b == 0xFF; }));
    const tessel::NameAndDates back = tessel::DecodeNameDateBlock(wire.data());
    EXPECT_EQ(back.name, u"Song.wav");
    EXPECT_EQ(back.modified, modified);
    EXPECT_EQ(back.created, created);

    tessel::NameDateBlock stars;
    stars.fill('*');
    const tessel::NameAndDates none = tessel::DecodeNameDateBlock(stars.data());
    EXPECT_EQ(none.name, u"");
    EXPECT_EQ(none.modified, 0.0);
    EXPECT_EQ(none.created, 0.0);
    // A block of 0xFF, as erased memory gives it, has to read as no name and no date, just like
    // one of stars.
    tessel::NameDateBlock erased;
    erased.fill(0xFF);
    EXPECT_EQ(tessel::DecodeNameDateBlock(erased.data()).created, 0.0);
    EXPECT_EQ(tessel::DecodeNameDateBlock(erased.data()).name, u"");
}

TEST(NameDateBlock, NamesStayInsideTheCallersBuffer) {
    const std::uint8_t bytes[] = {'A', 'B', 'C', 'D', 'E'};
    struct Case {
        std::size_t capacity;
        std::u16string name;
    };
    // The capacity includes the terminator: 3 leaves room for "AB", 6 is an exact fit for five
    // letters, and 1 yields an empty name.
    const Case cases[] = {{1, u""}, {3, u"AB"}, {6, u"ABCDE"}, {10, u"ABCDE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        char16_t out[12];
        std::fill(std::begin(out), std::end(out), u'#');
        tessel::WidenName(bytes, sizeof bytes, out, c.capacity);
        EXPECT_EQ(std::u16string(out), c.name);
        // The place right behind the stated capacity must still hold its mark. The array has 12
        // places, so this is inside it even for a capacity of 10.
        EXPECT_EQ(out[c.capacity], u'#');
    }
}

// These calls work on values alone and need no connection, so the test does without the fixture.
TEST(BootLoaderValues, ChecksumsTypeNamesAndLimits) {
    const Bytes ff3(3, 0xFF), ff258(258, 0xFF);
    // 3 * 255 is 765 or 0x02FD. 258 * 255 is 65790, which is 0x100FE, and the 16-bit sum keeps
    // 0x00FE.
    EXPECT_EQ(BootLoader_ComputeFileChecksum(ff3.data(), 3), 0x02FD);
    EXPECT_EQ(BootLoader_ComputeFileChecksum(nullptr, 0), 0);
    EXPECT_EQ(BootLoader_ComputeFileChecksum(ff258.data(), 258), 0x00FE);
    const std::pair<int16_t, std::string> names[] = {{0, "Data"}, {1, "Boot"}, {2, "FPGA"}, {3, "Link"},
                                                     {-1, ""},    {4, ""}};
    for (const auto& [type, name] : names) EXPECT_EQ(Utf8(BootLoader_GetTypeName(type)), name) << type;
    EXPECT_EQ(BootLoader_MaxFiles(), 15);
    EXPECT_EQ(BootLoader_GetFileDesc(15, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BootLoader_GetFileDesc(-1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(BootTest, ChecksumsOfNoFileAreNotAskedFor) {
    // 299 is included because adding 1 would turn it into the boot image's number 300, and -1
    // because it would become file 0.
    for (int32_t index : {15, -1, 299, 301}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(BootLoader_GetFileChecksum(index), 0xFFFF);
    }
    EXPECT_TRUE(Transfers().empty());
    module->PutFile(1, 64, 1, 0, {}, Bytes(10, 3));
    // A file that does exist is asked for: ten bytes of 3 add up to 30.
    EXPECT_EQ(BootLoader_GetFileChecksum(0), 30);
}

TEST_F(BootTest, AChecksumThatDoesNotComeIsNoChecksum) {
    module->PutFile(1, 64, 1, 0, {}, Bytes(10, 3));
    // The module stays busy: it is polled for 3 s, then its filler is read, which is no answer.
    testsupport::FastClock slower(5.0);
    module->StayBusy(true);
    SettleReports();
    platform::SetLastError(0);
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_EQ(XMOSBoot_GetChecksum(0), 0);
    const std::uint32_t took = platform::GetTickCount() - start;
    // The lower bound shows that the wait was not cut short, the upper one that it ends at all.
    // Both are in platform milliseconds, which the faster clock makes shorter in real time.
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 15000u);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    module->StayBusy(false);
    SettleReports();
    // A refused request is no checksum either, even though the answer's words read as 0.
    module->Refuse("BOOT", 0x29);
    platform::SetLastError(0);
    EXPECT_EQ(XMOSBoot_GetChecksum(0), 0);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorInternalError);
    // The refusal was armed for one request, so the next one gets the real sum, 10 * 3 = 30.
    EXPECT_EQ(XMOSBoot_GetChecksum(0), 30);
}

TEST_F(BootTest, TheFileTableIsReadIntoTheCache) {
    for (bool prefix : {true, false}) {
        SCOPED_TRACE(prefix ? "read prefix" : "direct");
        XMOSSPI_SetReadPrefix(prefix ? 1 : 0);
        // File 3 is index 2. It starts at sector 100 and has 10 of them, so its end is sector 110,
        // and its 5000 bytes take up two sectors of 4096.
        module->PutFile(3, 100, 10, 2, {"Song.wav", "2015-03-07 14:05:09", "2014-01-02 03:04:05"}, Bytes(5000, 1));
        Forget();
        ASSERT_EQ(XMOSBoot_BuildFAI(), 1);
        // "No such file" is an answer: one request for each file, no complaint.
        EXPECT_EQ(module->CountCommands("BOOT", 0x2F), 15u);
        // 0x2F81 is the echo and count of a file that exists. It would appear in the output if its
        // absence were reported as a wrong answer.
        EXPECT_FALSE(debug.Contains("0x2F81"));
        // The first file does not exist, so its entry in the dump begins with zeros.
        EXPECT_TRUE(debug.Contains("FAI Data: \n  0:   00 00 00 00"));
        uint16_t type = 0;
        uint32_t start = 0, end = 0, used = 0;
        char16_t name[64] = {};
        double created = 0, modified = 0;
        ASSERT_EQ(BootLoader_GetFileDesc(2, &type, &start, &end, &used, name, 64, &created, &modified), 1);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(start, 100u * 4096);
        EXPECT_EQ(end, 110u * 4096);
        EXPECT_EQ(used, 2u * 4096);
        EXPECT_EQ(std::u16string(name), u"Song.wav");
        EXPECT_EQ(modified, VariantOf(2015, 3, 7, 14, 5, 9));
        EXPECT_EQ(created, VariantOf(2014, 1, 2, 3, 4, 5));
        // A file the module does not have reads as nothing.
        ASSERT_EQ(BootLoader_GetFileDesc(0, &type, &start, &end, &used, name, 64, &created, &modified), 1);
        // The variables still hold the values of file 3 at this point, so these checks show that
        // an empty entry overwrites them and does not leave them as they were.
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 0u);
        EXPECT_EQ(std::u16string(name), u"");
        EXPECT_EQ(created, 0.0);
    }
}

TEST_F(BootTest, AnUnreadableTableGivesFaiError) {
    // Two lost answers are needed, since the table is asked for a second time when the first
    // answer does not come.
    module->DropAnswers(2);
    EXPECT_EQ(XMOSBoot_BuildFAI(), 0);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"FAI Error");
    EXPECT_EQ(shown[0].flags, platform::kMbIconExclamation);
    EXPECT_EQ(debug.Count("Send SPI Command: BOOT\\x2B\\x00\n"), 2u);
    // The wanted 0x2B4B is the echo 0x2B with the count 0x4B, which is 75 words, at offset 6
    // behind the two lead-in bytes and the four letters.
    EXPECT_TRUE(debug.Contains("Command: 0x2B :: Want: 0x2B4B@6"));
}

// ---- The one-call upload --------------------------------------------------------------------

class UploadTest : public BootTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        BootTest::SetUp();
        // Set after the base is ready, so that nothing in its set-up can replace the mode this run
        // is meant to test.
        XMOSSPI_SetReadPrefix(GetParam() ? 1 : 0);
    }

    // Uploads to the fixed range with messages on unless told otherwise. Clearing the percentages
    // first makes the log describe this one upload.
    int32_t Send(int32_t index, const Bytes& data, const char16_t* name = u"Track.bin", int16_t type = 2,
                 intptr_t messages = 1) {
        progress.percents.clear();
        return BootLoader_Send(index, type, kStart, kEnd, name, data.data(), static_cast<uint32_t>(data.size()),
                               messages, RecordProgress, 9);
    }

    // Both ends lie on sector borders, and the range holds 16 sectors or 65536 bytes, more than
    // the largest data sent through this helper.
    static constexpr uint32_t kStart = 0x100000;
    static constexpr uint32_t kEnd = 0x110000;
};

TEST_P(UploadTest, AFileArrivesWholeAndIsVerified) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    EXPECT_EQ(Utf8(BootLoader_GetVersion()), "2.58");
    EXPECT_EQ(Utf8(BootLoader_GetProduct()), "Ferrox 310 + USB");
    EXPECT_EQ(Utf8(BootLoader_GetDSP()), "41 44 53 50");
    EXPECT_EQ(BootLoader_GetMemory(), 4194304u);

    // Taken before the upload, as a lower limit for the date that the upload gives the file.
    double now = 0;
    platform::SystemTimeToVariantTime(platform::GetLocalTime(), &now);
    const Bytes data = Pattern(1024, 0x21);
    ASSERT_EQ(Send(4, data), 1) << platform::GetLastError();
    // 10, 15 and 20 belong to the set-up. 25 to 80 are the four data packets, with the same
    // numbers that 1024 bytes give in a plain XMOSBoot_SendFile. 85 to 95 are the steps after the
    // data, and 100 comes once the checksum has matched.
    EXPECT_EQ(progress.percents, (std::vector<uint32_t>{10, 15, 20, 25, 38, 52, 80, 85, 90, 95, 100}));
    EXPECT_EQ(progress.value, 9u);
    EXPECT_TRUE(boxes.Boxes().empty());

    const sim::DspModule::File file = module->FileAt(5);
    EXPECT_EQ(file.data, data);
    // 0x100000 / 4096 is sector 256, and the range of 0x10000 bytes makes 16 sectors.
    EXPECT_EQ(file.firstSector, kStart / 4096);
    EXPECT_EQ(file.sectorCount, (kEnd - kStart) / 4096);
    EXPECT_EQ(file.type, 2);
    EXPECT_EQ(sim::DspModule::ReadBlock(file.block).name, "Track.bin");
    EXPECT_EQ(BootLoader_GetFileChecksum(4), BootLoader_ComputeFileChecksum(data.data(), 1024));
    EXPECT_GE(module->Commits(), 2u);

    char16_t name[64] = {};
    double created = 0, modified = 0;
    uint32_t start = 0, end = 0;
    ASSERT_EQ(BootLoader_GetFileDesc(4, nullptr, &start, &end, nullptr, name, 64, &created, &modified), 1);
    EXPECT_EQ(std::u16string(name), u"Track.bin");
    EXPECT_EQ(start, kStart);
    EXPECT_EQ(end, kEnd);
    // The date is counted in days, so 1.0 / 24 is one hour.
    EXPECT_GE(created, now - 1.0 / 24);  // today, give or take the clock's hour changes
    EXPECT_EQ(modified, created);

    // Sending again to the same range and type sets nothing up before the format.
    module->ClearCommands();
    ASSERT_EQ(Send(4, data, u"Again.bin"), 1);
    // No erase, no allocation and no table read: the loader compares with its cached entry and
    // finds range and type already as asked. The new name is sent all the same.
    EXPECT_EQ(module->CountCommands("BOOT", 0x2D), 0u);
    EXPECT_EQ(module->CountCommands("BOOT", 0x2A), 0u);
    EXPECT_EQ(module->CountCommands("BOOT", 0x2B), 0u);
    EXPECT_EQ(sim::DspModule::ReadBlock(module->FileAt(5).block).name, "Again.bin");
}

TEST_P(UploadTest, AnOddSizedFileArrivesWhole) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    const Bytes data = Pattern(1001, 0x40);
    ASSERT_EQ(Send(7, data), 1) << platform::GetLastError();
    Bytes stored = module->FileAt(8).data;
    ASSERT_EQ(stored.size(), 1002u);  // whole words: the last one padded with 0
    // A padding byte of 0 does not change the sum, so the module's checksum over 1002 bytes still
    // equals the local one over 1001.
    EXPECT_EQ(stored.back(), 0);
    stored.pop_back();
    EXPECT_EQ(stored, data);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_P(UploadTest, TheBootImageGoesToItsArea) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    const Bytes image = Pattern(3000, 0x05);
    // The upload takes TESSEL_BOOT_IMAGE as its index, not 300, which it refuses as invalid. The
    // module still stores the data under file number 300.
    ASSERT_EQ(Send(TESSEL_BOOT_IMAGE, image), 1) << platform::GetLastError();
    EXPECT_EQ(module->FileAt(300).data, image);
    // The boot area is formatted by a command of its own, whose word is the constant itself and
    // not a file number.
    EXPECT_EQ(module->BootFormatWord(), TESSEL_BOOT_IMAGE);
    EXPECT_EQ(module->CountCommands("BOOT", 0x2C), 0u);  // the boot image has no name
    EXPECT_EQ(progress.percents.back(), 100u);
}

TEST_P(UploadTest, AFileStoredWronglyIsNotUploaded) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    const Bytes data = Pattern(1024, 0x33);
    module->CorruptStore(1);
    EXPECT_EQ(Send(2, data), 0);
    EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_CHECKSUM);
    // The module stored the first byte with its low bit changed.
    const uint16_t local = BootLoader_ComputeFileChecksum(data.data(), 1024);
    // Changing the low bit moves the sum by one: down if the first byte was odd, up if it was
    // even. Here it is 0x33, so the module's sum is one less than the local one.
    const uint16_t stored = static_cast<uint16_t>(local + ((data[0] & 1) != 0 ? -1 : 1));
    const std::u16string text = platform::FormatUtf16("Checksums do not match!\n%04X != %04X", stored, local);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, text);
    EXPECT_EQ(shown[0].flags, platform::kMbIconExclamation);
    EXPECT_TRUE(debug.Contains(platform::Utf16ToUtf8(text) + "\n"));
    // The comparison lies between these two values: 95 is reported before a mismatch is found, and
    // 100 must not be.
    EXPECT_NE(std::find(progress.percents.begin(), progress.percents.end(), 95u), progress.percents.end());
    EXPECT_EQ(std::find(progress.percents.begin(), progress.percents.end(), 100u), progress.percents.end());
}

// With the messages argument at 0 the same fault gives no box, and the last error is all the
// caller gets.
TEST_P(UploadTest, MessagesOnlyWithTheFlag) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    module->CorruptStore(1);
    EXPECT_EQ(Send(2, Pattern(600, 1), u"Quiet.bin", 2, 0), 0);
    EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_CHECKSUM);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_P(UploadTest, AnInvalidIndexSendsNothing) {
    // 15 is the first index past the table, -1 lies before it, and 300 is the module's number for
    // the boot image, which is no upload index.
    for (int32_t index : {15, -1, 300}) {
        SCOPED_TRACE(index);
        Forget();
        EXPECT_EQ(Send(index, Pattern(10, 1)), 0);
        EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_BAD_INDEX);
        EXPECT_TRUE(progress.percents.empty());
        EXPECT_TRUE(Transfers().empty());
    }
}

TEST_P(UploadTest, AModuleThatNeverAnswersEndsTheUpload) {
    module->DropAnswers(sim::DspModule::kAlways);
    const std::uint32_t start = platform::GetTickCount();
    // The initialisation fails and leaves no table in the cache, so the upload stops at that point
    // with its own error code.
    EXPECT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 0);
    EXPECT_EQ(BootLoader_GetMemory(), 0u);
    EXPECT_EQ(Send(3, Pattern(100, 1)), 0);
    EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_TABLE_NOT_READ);
    // A wide limit over all three calls. It checks that the waits and repeats come to an end, not
    // how fast they are.
    EXPECT_LT(platform::GetTickCount() - start, 600000u);
}

TEST_P(UploadTest, AModuleThatStaysBusyEndsTheUpload) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    const Bytes data = Pattern(300, 9);
    // A good upload first, so that the second one finds its range and type in place. The busy
    // module is then met by the format and not by an earlier step.
    ASSERT_EQ(Send(5, data), 1);
    module->StayBusy(true);
    const std::uint32_t start = platform::GetTickCount();
    EXPECT_EQ(Send(5, data), 0);  // same range and type: straight to the format
    EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_FORMAT_FAILED);
    const std::uint32_t took = platform::GetTickCount() - start;
    EXPECT_GE(took, 60000u);  // the format's wait
    EXPECT_LT(took, 120000u);
    const auto shown = boxes.Boxes();
    // The list must have an entry before back() may be called. The last box is compared because
    // others may have been shown before it.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, u"Error in Format.\nCancelling Upload.");
    module->StayBusy(false);
}

// The boxes of the boot loader (the connection's own have a caption).
std::vector<std::u16string> LoaderBoxes(const testsupport::MessageBoxCapture& boxes) {
    std::vector<std::u16string> texts;
    for (const auto& box : boxes.Boxes())
        if (box.caption.empty()) texts.push_back(box.text);
    return texts;
}

// The fault is released just before a given occurrence of a command. A fault during the data ends
// the upload without closing the file. One at the checksum comes when all packets are out, and it
// must not be mistaken for a match.
TEST_P(UploadTest, FaultsInTheMiddleOfAnUpload) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint8_t at;           // the command before which the fault comes
        unsigned occurrence;
        std::function<void()> fault;
        int32_t result;
        std::uint32_t lastError;
        std::size_t packets;       // data packets sent
        std::u16string box;        // the one box shown, empty for none
    };
    const std::u16string notSent = u"Error in Sending the File.\nCancelling Upload.";
    const std::u16string noChecksum = u"Error in Reading the Checksum.";
    const Bytes data = Pattern(32 * 256, 0x17);  // 32 packets
    // 4096 bytes are 16 packets. If the loader judged by the value alone, a lost checksum answer
    // would look like a match for this file.
    const Bytes zeros(4096, 0);                 // its sum is 0, as is a missing answer's
    const std::vector<Case> cases = {
        {"stays busy from packet 3", data, 0x31, 3, [this] { module->StayBusy(true); }, 0,
         TESSEL_ERROR_DATA_NOT_SENT, 3, notSent},
        {"stops answering from packet 3", data, 0x31, 3,
         [this] { module->DropAnswers(sim::DspModule::kAlways); }, 0, TESSEL_ERROR_DATA_NOT_SENT, 3, notSent},
        {"refuses packet 3", data, 0x31, 3, [this] { module->Refuse("BOOT", 0x31); }, 0,
         TESSEL_ERROR_DATA_NOT_SENT, 3, notSent},
        {"unplugged at packet 3", data, 0x31, 3, [this] { device->Unplug(); }, 0, TESSEL_ERROR_DATA_NOT_SENT, 3,
         notSent},
        {"zero-sum file, unplugged before the checksum", zeros, 0x29, 1, [this] { device->Unplug(); }, 0,
         TESSEL_ERROR_CHECKSUM_NOT_READ, 16, noChecksum},
        {"zero-sum file, no checksum answers", zeros, 0x29, 1,
         [this] { module->DropAnswers(sim::DspModule::kAlways); }, 0, TESSEL_ERROR_CHECKSUM_NOT_READ, 16,
         noChecksum},
        {"the first checksum answer lost: asked again", data, 0x29, 1, [this] { module->DropAnswers(1); }, 1, 0,
         32, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back from the case before: plugged in again, the module well.
        device->Plug();
        // The fault before may have unplugged the device, so the module is reset and initialised
        // only when the connection is back.
        ASSERT_TRUE(testsupport::WaitPatiently([] { return Ready() && tessel::CurrentConnection()->DeviceOpen(); }));
        module->StayBusy(false);
        module->DropAnswers(0);
        SettleReports();
        ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
        // Made for this case and after the initialisation, so boxes from reconnecting are not in
        // it. While it lives it takes the boxes in place of the fixture's capture.
        testsupport::MessageBoxCapture shown;
        Forget();
        module->Before("BOOT", c.at, c.occurrence, c.fault);
        EXPECT_EQ(Send(2, c.data), c.result);
        EXPECT_EQ(platform::GetLastError(), c.lastError);
        const auto frames = CommandTransfers("BOOT");
        // Byte 4 is the command, right after the four letters. The packet at which the fault
        // struck is counted too, which is why a fault at packet 3 gives 3.
        EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const SpiTransfer& t) { return t.tx[4] == 0x31; }),
                  static_cast<std::ptrdiff_t>(c.packets));
        const std::vector<std::u16string> expected = c.box.empty() ? std::vector<std::u16string>{}
                                                                   : std::vector<std::u16string>{c.box};
        EXPECT_EQ(LoaderBoxes(shown), expected);
        const bool finished = std::find(progress.percents.begin(), progress.percents.end(), 100u) != progress.percents.end();
        // Progress reaches 100 exactly in the cases that succeed, so a caller's bar cannot be full
        // after a failure.
        EXPECT_EQ(finished, c.result == 1);
        if (c.at == 0x31) {
            EXPECT_EQ(module->CountCommands("BOOT", 0x32), 0u);  // cancelled: not closed
        }
    }
    module->StayBusy(false);
    module->DropAnswers(0);
}

// A step that is not confirmed here does not stop the upload. The call returns 1, but the last
// error keeps the code of the failed step, so a caller who wants to know has to look at both.
TEST_P(UploadTest, UnconfirmedStepsAreShownAndTheUploadGoesOn) {
    struct Case {
        const char* name;
        std::uint8_t command;
        unsigned refusals;  // close and naming ask twice
        std::u16string box;
        std::uint32_t lastError;  // of the upload that went on and ended well
    };
    const Case cases[] = {
        {"type", 0x28, 1, u"Error in Setting Type.", TESSEL_ERROR_TYPE_NOT_SET},
        {"close", 0x32, 2, u"Error in Closing the File.", TESSEL_ERROR_CLOSE_FAILED},
        {"naming", 0x2C, 2, u"Error in Setting Filename.", TESSEL_ERROR_NAME_NOT_SET},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
        testsupport::MessageBoxCapture shown;
        module->ClearCommands();
        // Armed after the initialisation and directly before the upload. Closing and naming are
        // asked twice, so both requests have to be refused for the step to fail.
        module->Refuse("BOOT", c.command, c.refusals);
        const Bytes data = Pattern(700, static_cast<std::uint8_t>(index));
        // A new file in a range of its own each time: its range and type (2) are set up first.
        progress.percents.clear();
        // The ranges lie side by side: 0x100000, 0x110000 and 0x120000, each 16 sectors long.
        const uint32_t start = kStart + static_cast<uint32_t>(index) * 0x10000;
        EXPECT_EQ(BootLoader_Send(index, 2, start, start + 0x10000, u"Track.bin", data.data(), 700, 1, RecordProgress,
                                  0),
                  1);
        EXPECT_EQ(platform::GetLastError(), c.lastError);
        EXPECT_EQ(LoaderBoxes(shown), std::vector<std::u16string>{c.box});
        EXPECT_EQ(progress.percents.back(), 100u);
        // Naming, commit and the checksum follow whatever failed before them.
        EXPECT_GE(module->CountCommands("BOOT", 0x2C), 1u);
        EXPECT_GE(module->CountCommands("BOOT", 0x29), 1u);
        // The contents are complete even though a step around them failed.
        EXPECT_EQ(module->FileAt(static_cast<std::uint16_t>(index + 1)).data.size(), 700u);
        ++index;
    }
}

TEST_P(UploadTest, AFileThatIsNotWhereItWasAskedToBeIsNotWritten) {
    // Index 4 is file 5, so this is the file that the uploads below try to replace.
    const Bytes old = Pattern(4096, 0x66);
    module->PutFile(5, 100, 16, 0, {"Old.bin", "", ""}, old);
    // Another file holds the sectors from 0x300000.
    module->PutFile(9, 0x300, 16, 0, {"Other.bin", "", ""}, Bytes(10, 1));
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::uint32_t start;
        bool oldFileKept;
    };
    // The order matters. A refused erase leaves the old file as it was. In the second case the
    // erase goes through and only the allocation is turned down, so the old contents are gone and
    // are not compared.
    const Case cases[] = {
        {"erase refused", [this] { module->Refuse("BOOT", 0x2D); }, 0x200000, true},
        {"allocation refused: the sectors are taken", [] {}, 0x300000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
        testsupport::MessageBoxCapture shown;
        module->ClearCommands();
        // Armed after the initialisation, so that the refusal is met by the upload itself.
        c.fault();
        progress.percents.clear();
        const Bytes data = Pattern(600, 0x12);
        EXPECT_EQ(BootLoader_Send(4, 0, c.start, c.start + 0x10000, u"New.bin", data.data(), 600, 1, RecordProgress,
                                  0),
                  0);
        EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_RANGE_NOT_SET);
        EXPECT_EQ(LoaderBoxes(shown), std::vector<std::u16string>{u"Error in Allocating the File.\nCancelling Upload."});
        // Formatting and writing must not follow, as they would go to a range that was not set up
        // for this file.
        EXPECT_EQ(module->CountCommands("BOOT", 0x30), 0u);  // never formatted
        EXPECT_EQ(module->CountCommands("BOOT", 0x31), 0u);
        if (c.oldFileKept) {
            EXPECT_EQ(module->FileAt(5).data, old);
        }
    }
}

TEST_P(UploadTest, ACorruptedStoreIsNotAcceptedWhateverTheLastByte) {
    // The module stores the first byte with its low bit cleared: its sum is the file's less 1,
    // which is also the sum of all but a last byte of 1.
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    // An odd and an even size, because the odd one ends in a padded word and the last byte then
    // stands in a different place.
    for (std::size_t size : {1001u, 1024u}) {
        SCOPED_TRACE(size);
        Bytes data = Pattern(size, 0x21);
        // 0x41 is odd, so the module keeps 0x40 and the sum falls by exactly 1, the value of the
        // last byte.
        data.front() = 0x41;
        data.back() = 0x01;
        module->CorruptStore(1);
        EXPECT_EQ(Send(2, data), 0);
        EXPECT_EQ(platform::GetLastError(), TESSEL_ERROR_CHECKSUM);
    }
}

TEST_P(UploadTest, AFailedInitSaysWhy) {
    struct Case {
        const char* name;
        std::uint16_t target;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"nothing on target 3", 3, [] {}},
        {"a module that does not answer", 2, [this] { module->DropAnswers(sim::DspModule::kAlways); }},
        {"a module that reports no memory chip", 2, [this] { module->ReportNoMemoryChip(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        // Cleared for each case, so the error found afterwards comes from this initialisation.
        platform::SetLastError(0);
        EXPECT_EQ(BootLoader_Init(c.target, testsupport::kModuleBusyMask), 0);
        EXPECT_NE(platform::GetLastError(), 0u);
        module->DropAnswers(0);
        module->ReportNoMemoryChip(false);
    }
    // With the faults taken back the same call succeeds, which shows that a failed initialisation
    // does not stand in the way of a later one.
    EXPECT_EQ(BootLoader_Init(2, 2), 1);
}

// ---- One caller at a time -----------------------------------------------------------------

std::atomic<bool> g_uploadUnderway{false};
// Counts the callback's calls into the library that gave a proper result. It is atomic like the
// flag above, as two threads are at work in the test.
std::atomic<int> g_callsFromTheCallback{0};

// A progress callback that uses the library on the uploading thread, as a program showing the
// device's state beside the bar does.
uint32_t TESSEL_CALL ProgressThatCallsTheLibrary(uint32_t, uint32_t) {
    // Tells the other thread that the upload is in progress and that its own call should now be
    // made.
    g_uploadUnderway.store(true);
    if (IsOnline() == 1 && XMOSSPI_GetReadPrefix() >= 0) g_callsFromTheCallback.fetch_add(1);
    return 0;
}

TEST_F(BootTest, AnUploadIsOneExchangeForOtherThreadsAndItsCallbackMayCallTheLibrary) {
    ASSERT_EQ(BootLoader_Init(testsupport::kModuleTarget, testsupport::kModuleBusyMask), 1);
    // Globals keep their values when the test is repeated in one process, so both are reset before
    // the thread starts.
    g_uploadUnderway.store(false);
    g_callsFromTheCallback.store(0);
    std::atomic<bool> uploadReturned{false};
    std::atomic<bool> otherCallSawTheUploadReturned{false};
    std::atomic<std::uint16_t> otherPinWord{0};
    std::thread other([&] {
        // Waiting for the first progress call places the other thread's command in the middle of
        // the upload. A failed ASSERT leaves just this lambda, and the checks after join() still
        // run.
        ASSERT_TRUE(testsupport::WaitPatiently([] { return g_uploadUnderway.load(); }));
        otherPinWord.store(GetPIN());
        otherCallSawTheUploadReturned.store(uploadReturned.load());
    });
    const Bytes data = Pattern(1500, 0x21);
    // The result is kept and checked after join(), because leaving the test while the std::thread
    // is still joinable would end the program.
    const int32_t sent = BootLoader_Send(3, 0, 0x140000, 0x150000, u"Both.bin", data.data(), 1500, 0,
                                         ProgressThatCallsTheLibrary, 0);
    uploadReturned.store(true);
    other.join();
    EXPECT_EQ(sent, 1);
    // 1500 bytes make six packets, and each of them reports progress, so five is reached by the
    // data alone.
    EXPECT_GE(g_callsFromTheCallback.load(), 5);
    // The other thread's command waited for the whole upload, and got its own answer after it.
    EXPECT_TRUE(otherCallSawTheUploadReturned.load());
    EXPECT_EQ(otherPinWord.load(), GetPIN());
    EXPECT_EQ(module->FileAt(4).data, data);
}

// Each upload test runs twice, and the names ReadPrefix and Direct in the test output tell which
// mode failed.
INSTANTIATE_TEST_SUITE_P(BothExchangeModes, UploadTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReadPrefix" : "Direct"; });

}  // namespace
