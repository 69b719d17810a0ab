/*
 * Exercises the Sonari music calls against the simulated DSP module and checks both sides: the
 * bytes the device received and the value, buffers and last error the caller gets. The tests run
 * twice, with the read prefix on and off, because that changes how many transfers an exchange
 * takes. They share the fixture's module, on which they arrange faults such as dropped answers,
 * refusals or altered echoes before a call. Where a test counts transfers after earlier traffic,
 * it calls Forget() first, as the log otherwise still holds the earlier ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/variant_time.h"
#include "tests/tessel/dsp_fixture.h"

namespace {

using testsupport::Bytes;
using testsupport::DspTest;

// Builds an expected command frame: the four letters, then the bytes given. In the frames below
// these are the command byte, the number of 16-bit words that follow, and the words with the high
// byte first. User({0x3E, 0x01, 0x00, 0x2A}) is command 0x3E with the one word 0x002A.
Bytes User(std::initializer_list<std::uint8_t> rest) {
    Bytes bytes;
    bytes.reserve(4 + rest.size());
    for (char c : {'U', 'S', 'E', 'R'}) bytes.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : rest) bytes.push_back(b);
    return bytes;
}

// The parameter is the exchange mode: true runs a test with the read prefix, false without it.
class MusicTest : public DspTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base class must run first: it sets the prefix to 1 itself and would undo a 0 chosen
    // earlier. Its TearDown puts the prefix back to 1, so the mode does not leak into other tests.
    void SetUp() override {
        DspTest::SetUp();
        XMOSSPI_SetReadPrefix(GetParam() ? 1 : 0);
    }
};

// A call, the exact frame it must put on the bus and the value it must return.
struct FrameCase {
    const char* name;
    std::function<std::uint16_t()> call;
    Bytes frame;
    std::uint16_t result;
};

// The return value is the word from the module's answer. Mute takes any non-zero argument as 1:
// Sonari_Mute(5) sends 0x0001 and returns 1, not 5.
TEST_P(MusicTest, ValueCommandsSendTheirWordAndReturnTheAnswer) {
    const std::vector<FrameCase> cases = {
        {"mute 5", [] { return Sonari_Mute(5); }, User({0x3C, 0x01, 0x00, 0x01}), 1},
        {"mute 0", [] { return Sonari_Mute(0); }, User({0x3C, 0x01, 0x00, 0x00}), 0},
        {"line out", [] { return Sonari_LineOut(1); }, User({0x3B, 0x01, 0x00, 0x01}), 1},
        {"source 7", [] { return Sonari_Source(7); }, User({0x3A, 0x01, 0x00, 0x07}), 7},
        {"filter 9", [] { return Sonari_LoadFilter(9); }, User({0x3D, 0x01, 0x00, 0x09}), 9},
        {"algorithm 0x2A", [] { return Sonari_LoadAlgorithm(0x2A); }, User({0x3E, 0x01, 0x00, 0x2A}), 0x2A},
        {"algorithm 255", [] { return Sonari_LoadAlgorithm(255); }, User({0x3E, 0x01, 0x00, 0xFF}), 0xFF},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, frames of the earlier rows would be counted and the size check below would
        // fail from the second row on.
        Forget();
        EXPECT_EQ(c.call(), c.result);
        const auto frames = CommandTransfers("USER");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].tx, c.frame);
        EXPECT_EQ(frames[0].paramB, 50);
    }
    // The module keeps the last value of each setting. Mute went from 1 to 0 and the algorithm
    // from 0x2A to 0xFF, so the order is mute, line out, source, filter, algorithm.
    EXPECT_EQ(module->MusicSettings(), (std::array<std::uint16_t, 5>{0, 1, 7, 9, 0xFF}));
    // No flush before a music command, in either mode.
    EXPECT_EQ(Transfers().size(), GetParam() ? 2u : 1u);
}

// A value the program does not take, or a buffer that is not there, is refused with last error 87
// before anything reaches the device or the module.
TEST_P(MusicTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // One byte more than the longest echo accepted, which is 400.
    const Bytes many(401, 1);
    // Gives true if a refused call still cleared the date. Starting at 5 makes the zero
    // meaningful, and the second date is left out with a null pointer.
    const auto itemName = [](std::uint32_t index, char16_t* name, std::uint32_t capacity) {
        double created = 5;
        Sonari_LoadFilename(index, name, capacity, &created, nullptr);
        return created == 0;
    };
    ExpectRefusedBeforeSending({
        {"source 10", [] { return Sonari_Source(10) == 0xFFFF; }},
        {"source -1", [] { return Sonari_Source(-1) == 0xFFFF; }},
        {"filter 12", [] { return Sonari_LoadFilter(12) == 0xFFFF; }},
        {"algorithm 256", [] { return Sonari_LoadAlgorithm(256) == 0xFFFF; }},
        {"item 256: it would be sent as item 0x0100", [&] {
             // Starts with a letter, so an empty name afterwards shows that the refusal cleared
             // the buffer.
             char16_t name[8] = {u'x'};
             return itemName(256, name, 8) && name[0] == 0;
         }},
        {"item name without a buffer", [&] { return itemName(0, nullptr, 8); }},
        {"echo without data", [] { return Sonari_Echo(nullptr, 10) == 0; }},
        {"echo of 401 bytes", [&] { return Sonari_Echo(many.data(), 401) == 0; }},
    });
}

// In these tables a row gives the call, which checks its own result, and the last error expected
// after it. The item must be stored in the module first, or the name query would have nothing to
// return.
TEST_P(MusicTest, EverySuccessLeavesLastErrorZero) {
    module->PutItem(3, {"Intro", "2015-03-07 14:05:09", "2014-01-02 03:04:05"});
    const Bytes data = {1, 2, 3, 4, 5};
    char16_t name[16] = {};
    ExpectLastErrors({
        {"Sonari_Mute", [] { return Sonari_Mute(1) == 1; }, 0},
        {"Sonari_LineOut", [] { return Sonari_LineOut(1) == 1; }, 0},
        {"Sonari_Source", [] { return Sonari_Source(7) == 7; }, 0},
        {"Sonari_LoadFilter", [] { return Sonari_LoadFilter(9) == 9; }, 0},
        {"Sonari_LoadAlgorithm", [] { return Sonari_LoadAlgorithm(42) == 42; }, 0},
        {"Sonari_LoadFilename", [&] {
             Sonari_LoadFilename(3, name, 16, nullptr, nullptr);
             return std::u16string(name) == u"Intro";
         }, 0},
        {"Sonari_Echo", [&] { return Sonari_Echo(data.data(), 5) == 1; }, 0},
        {"Sonari_Reset", [] {
             // Reset returns nothing, so the row reports true and only the last error decides.
             Sonari_Reset();
             return true;
         }, 0},
    });
}

// A row's extra functions arrange the fault before the call and, where it would outlast the call,
// remove it afterwards. Dropped answers are limited by a count and need no removal, but stalled
// reads do.
TEST_P(MusicTest, EveryFailureLeavesItsReason) {
    const Bytes data = {1, 2, 3, 4, 5};
    char16_t name[16] = {};
    // Returns a function for the table to run later. The command byte is captured by value because
    // the parameter no longer exists by then. The bytes are those of the frames above, for
    // instance 0x3B for line out.
    const auto refuse = [this](std::uint8_t command) { return [this, command] { module->Refuse("USER", command); }; };
    const auto noAnswer = [this] { module->DropAnswers(1); };
    ExpectLastErrors({
        {"Sonari_Mute, no answer", [] { return Sonari_Mute(1) == 0xFFFF; }, platform::kErrorInternalError, noAnswer},
        // A refused command's answer carries no word: none may be read as the program's value.
        {"Sonari_LineOut refused", [] { return Sonari_LineOut(1) == 0xFFFF; }, platform::kErrorInternalError,
         refuse(0x3B)},
        {"Sonari_Source refused", [] { return Sonari_Source(7) == 0xFFFF; }, platform::kErrorInternalError,
         refuse(0x3A)},
        {"Sonari_LoadFilter refused", [] { return Sonari_LoadFilter(9) == 0xFFFF; }, platform::kErrorInternalError,
         refuse(0x3D)},
        {"Sonari_LoadAlgorithm refused", [] { return Sonari_LoadAlgorithm(42) == 0xFFFF; },
         platform::kErrorInternalError, refuse(0x3E)},
        {"Sonari_LoadFilename, no answer", [&] {
             // A leftover letter, so the empty name afterwards must come from the failed call.
             name[0] = u'x';
             Sonari_LoadFilename(3, name, 16, nullptr, nullptr);
             return name[0] == 0;
         }, platform::kErrorInternalError, noAnswer},
        {"Sonari_Echo, a byte came back changed", [&] { return Sonari_Echo(data.data(), 5) == 0; },
         platform::kErrorInternalError, [this] { module->CorruptEcho(1, 2); }},
        {"Sonari_Reset, no report after it", [] {
             Sonari_Reset();
             return true;
         }, platform::kErrorInternalError, [this] { device->StallReads(true); }, [this] {
             // Reads stay stalled until told otherwise. Reports have to flow again before another
             // call can see that its command was taken.
             device->StallReads(false);
             SettleReports();
         }},
    });
}

TEST_P(MusicTest, WithoutAnAnswerTheResultIs0xFFFF) {
    // Only one answer is dropped, so the second call shows that a lost answer does not disturb the
    // next exchange.
    module->DropAnswers(1);
    EXPECT_EQ(Sonari_Mute(1), 0xFFFF);
    EXPECT_EQ(Sonari_Mute(1), 1);
}

TEST_P(MusicTest, ResetIsOnlyWritten) {
    // Gives the module a mute value of 1, so that the 0 found at the end can only come from the
    // reset.
    Sonari_Mute(1);
    Forget();
    Sonari_Reset();
    const auto transfers = Transfers();
    // One transfer in both modes: with the prefix on, a value command takes a second transfer for
    // its answer, but a reset has none to fetch.
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].tx, User({0x3F, 0x00}));
    EXPECT_EQ(transfers[0].rxLength, 0);
    EXPECT_EQ(module->Resets(), 1u);
    EXPECT_EQ(module->MusicSettings()[0], 0);
}

// The word count is the byte count halved and rounded up: 5 bytes give 3 words with a zero byte as
// padding, 4 give 2, and 0 give a frame with count 0 and no data.
TEST_P(MusicTest, EchoSendsEveryByteAndComparesEveryByte) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {"five bytes: padded to three words", {1, 2, 3, 4, 5}, User({0x38, 0x03, 1, 2, 3, 4, 5, 0})},
        {"four bytes", {9, 8, 7, 6}, User({0x38, 0x02, 9, 8, 7, 6})},
        {"nothing", {}, User({0x38, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        // An empty vector may hand over a null pointer. With length 0 that is a valid echo and
        // succeeds, unlike the null pointer with length 10 refused above.
        EXPECT_EQ(Sonari_Echo(c.data.data(), static_cast<std::uint32_t>(c.data.size())), 1);
        const auto frames = CommandTransfers("USER");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].tx, c.frame);
        EXPECT_EQ(frames[0].paramB, 10);
        EXPECT_TRUE(debug.Contains("Echo:\r\n"));
    }
    // The longest echo: 200 words, which with the six leading bytes makes the 406 bytes the
    // fixture's output report has room for.
    const Bytes big(400, 0x5A);
    EXPECT_EQ(Sonari_Echo(big.data(), 400), 1);
}

TEST_P(MusicTest, EchoFailures) {
    const Bytes data = {0x10, 0x20, 0x30, 0x40, 0x50};
    // The odd last byte came back changed.
    module->CorruptEcho(1, 4);
    // Byte 4 is the last of five and sits in a word with the padding. A comparison by whole words
    // of the input length would stop after byte 3 and miss it.
    EXPECT_EQ(Sonari_Echo(data.data(), 5), 0);
    EXPECT_TRUE(debug.Contains("byteRecv:   4: 0A \r\n")) << debug.Text();
    EXPECT_TRUE(debug.Contains("  lpData:   4: 50 \r\n")) << debug.Text();
    // Only the bytes from the first difference on, at most 20.
    const Bytes long30(30, 0x77);
    module->CorruptEcho(1, 2);
    debug.Clear();
    EXPECT_EQ(Sonari_Echo(long30.data(), 30), 0);
    // The first difference is at index 2, which leaves 28 of the 30 bytes. The line is cut at 20
    // of them.
    EXPECT_TRUE(debug.Contains("byteRecv:   2: 2D 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 \r\n"))
        << debug.Text();

    const Bytes many(401, 1);
    Forget();
    EXPECT_EQ(Sonari_Echo(many.data(), 401), 0);
    EXPECT_TRUE(Transfers().empty());

    // Zeros echoed by nobody are no echo.
    const Bytes zeros(8, 0);
    module->DropAnswers(1);
    EXPECT_EQ(Sonari_Echo(zeros.data(), 8), 0);
}

// Comparing bytes is not enough for an echo; the number of words in the answer must match too.
// With 5 zero bytes sent as 3 words, an answer of 2 words covers bytes 0 to 3, and the absent byte
// 4 would still compare equal to zero.
TEST_P(MusicTest, OnlyTheModulesOwnEchoOfEveryWordCounts) {
    // Zeros to echo: what the module leaves out reads as zeros too.
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"refused: no words", [this] { module->Refuse("USER", 0x38); }, 8},
        {"short: two words of four", [this] { module->ShortenEchoes(1, 2); }, 8},
        {"short: two words of three, odd length", [this] { module->ShortenEchoes(1, 2); }, 5},
        {"short: no words", [this] { module->ShortenEchoes(1, 0); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes zeros(c.length, 0);
        c.fault();
        EXPECT_EQ(Sonari_Echo(zeros.data(), static_cast<std::uint32_t>(c.length)), 0);
        EXPECT_EQ(Sonari_Echo(zeros.data(), static_cast<std::uint32_t>(c.length)), 1);  // the fault was once
    }
}

TEST_P(MusicTest, ItemNamesAndDates) {
    module->PutItem(3, {"Intro", "2015-03-07 14:05:09", "2014-01-02 03:04:05"});
    char16_t name[32] = {};
    // Neither start value is a result of the call, so the checks below see what was written.
    double created = -1, modified = -1;
    const std::uint32_t start = platform::GetTickCount();
    Sonari_LoadFilename(3, name, 32, &created, &modified);
    // A successful query takes at least half a second on the platform's clock.
    EXPECT_GE(platform::GetTickCount() - start, 500u);
    EXPECT_EQ(std::u16string(name), u"Intro");
    platform::SystemTime time;
    // The module was given the item's dates as modified, then created: 2015 belongs to modified
    // and 2014 to created.
    ASSERT_TRUE(platform::VariantTimeToSystemTime(modified, &time));
    EXPECT_EQ(time.year, 2015);
    EXPECT_EQ(time.second, 9);
    ASSERT_TRUE(platform::VariantTimeToSystemTime(created, &time));
    EXPECT_EQ(time.year, 2014);
    const auto frames = CommandTransfers("USER");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tx, User({0x39, 0x01, 0x00, 0x03}));

    // The caller's capacity holds the terminator.
    char16_t small[4] = {u'#', u'#', u'#', u'#'};
    Sonari_LoadFilename(3, small, 3, nullptr, nullptr);
    // Capacity 3 leaves room for two letters and the terminator. The fourth element is outside the
    // capacity and must keep its mark.
    EXPECT_EQ(std::u16string(small), u"In");
    EXPECT_EQ(small[3], u'#');

    // An item the program does not have, and no answer at all.
    Sonari_LoadFilename(4, name, 32, &created, &modified);
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(created, 0.0);
    module->DropAnswers(1);
    // The name is already empty from the item before, so it gets a letter to show that this call
    // clears it as well.
    name[0] = u'x';
    Sonari_LoadFilename(3, name, 32, &created, &modified);
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(modified, 0.0);
}

// Instantiation covers the tests of the suite wherever they stand in the file, so the one below
// runs in both modes too.
INSTANTIATE_TEST_SUITE_P(BothExchangeModes, MusicTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReadPrefix" : "Direct"; });

TEST_P(MusicTest, WithoutAConnectionCallsFailAtOnce) {
    // The module's busy line was up in the last report: nothing may wait on it after the close.
    CloseWhileTheModuleIsBusy();
    // Zeros again, because they would match an untouched zeroed answer. The empty echo has no byte
    // to compare at all, so its failure can only come from the absent connection.
    const std::uint8_t zeros[4] = {};
    ExpectEachFailsAtOnce({
        {"mute", [] { return Sonari_Mute(1) == 0xFFFF; }},
        {"line out", [] { return Sonari_LineOut(1) == 0xFFFF; }},
        {"source", [] { return Sonari_Source(1) == 0xFFFF; }},
        {"filter", [] { return Sonari_LoadFilter(1) == 0xFFFF; }},
        {"algorithm", [] { return Sonari_LoadAlgorithm(1) == 0xFFFF; }},
        {"echo", [&] { return Sonari_Echo(zeros, 4) == 0; }},
        {"empty echo", [&] { return Sonari_Echo(zeros, 0) == 0; }},
        {"item name", [] {
             char16_t name[8] = {u'x'};
             double created = 5;
             Sonari_LoadFilename(1, name, 8, &created, nullptr);
             return name[0] == 0 && created == 0;
         }},
        {"reset", [] {
             Sonari_Reset();
             return true;
         }},
    });
    EXPECT_TRUE(module->Commands().empty());
}

}  // namespace
