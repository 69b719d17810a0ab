// The module's frames and answers as bytes, without a device: what the boot loader sends and how it
// reads what comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "tessel/boot_frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FrameBytes(const tessel::CommandFrame& frame) { return Bytes(frame.data(), frame.data() + frame.size()); }

// An answer as the module clocks it out: two lead-in bytes, the family, echo, word count, payload.
Bytes Answer(std::uint8_t echo, std::uint8_t wordCount, const Bytes& payload, std::size_t size = 300) {
    // Whatever the head and payload do not cover stays 0. The payload has to fit into size behind
    // the head, since the copy does not check it.
    Bytes answer(size, 0);
    const Bytes head = {0xAA, 0xAA, 'B', 'O', 'O', 'T', echo, wordCount};
    std::copy(head.begin(), head.end(), answer.begin());
    std::copy(payload.begin(), payload.end(), answer.begin() + tessel::module_answer::kPayload);
    return answer;
}

// AddWord appends the high byte first and raises the count in the sixth byte, so two words give
// 0x02 there. SetWordCount freezes that count.
TEST(CommandFrame, WordsAreCountedUnlessTheCountIsSet) {
    tessel::CommandFrame counted(tessel::kBootFamily, tessel::BootAllocateFile);
    counted.AddWord(0x0003);
    counted.AddWord(0x1234);
    EXPECT_EQ(FrameBytes(counted), (Bytes{'B', 'O', 'O', 'T', 0x2A, 0x02, 0x00, 0x03, 0x12, 0x34}));

    // The naming command announces fewer words than it carries.
    tessel::CommandFrame fixed(tessel::kUserFamily, tessel::UserEcho);
    // From here the count stays 1, although a word and three raw bytes follow.
    fixed.SetWordCount(1);
    fixed.AddWord(0xABCD);
    const std::uint8_t raw[] = {1, 2, 3};
    fixed.AddBytes(raw, sizeof raw);
    EXPECT_EQ(FrameBytes(fixed), (Bytes{'U', 'S', 'E', 'R', 0x38, 0x01, 0xAB, 0xCD, 1, 2, 3}));
}

TEST(CommandFrame, NothingGoesPastTheLongestFrame) {
    tessel::CommandFrame frame(tessel::kUserFamily, tessel::UserEcho);
    // Ten bytes more than the frame holds: AddBytes cuts them off, so the size ends exactly at the
    // limit.
    const Bytes data(tessel::module_frame::kMaxEchoBytes + 10, 0x5A);
    frame.AddBytes(data.data(), data.size());
    EXPECT_EQ(frame.size(), tessel::module_frame::kMaxLength);
    frame.AddWord(0xFFFF);  // no room left: dropped, and not counted
    EXPECT_EQ(frame.size(), tessel::module_frame::kMaxLength);
    // Raw bytes do not count as words, and the dropped word must not count either, so the field is
    // still 0.
    EXPECT_EQ(frame.data()[tessel::module_frame::kWordCount], 0);
}

TEST(ModuleAnswer, OnlyTheCommandsOwnAnswerIsRead) {
    struct Case {
        const char* name;
        Bytes answer;
        tessel::FileInfoAnswer info;
        bool checksum;
        std::uint16_t sum;
    };
    // An answer is recognised by its echo and count together. A set top bit in the echo means
    // refusal (0x29 becomes 0xA9), which for file info reads as "no such file". The checksum is
    // the second payload word, so 0xBE, 0xEF gives 0xBEEF and an answer of one word is not enough.
    const Case cases[] = {
        {"file info", Answer(0x2F, 0x81, {}), tessel::FileInfoAnswer::Present, false, 0},
        {"no such file", Answer(0xAF, 0x01, {}), tessel::FileInfoAnswer::Absent, false, 0},
        {"file info, short", Answer(0x2F, 0x80, {}), tessel::FileInfoAnswer::Unreadable, false, 0},
        {"checksum", Answer(0x29, 0x02, {0x00, 0x01, 0xBE, 0xEF}), tessel::FileInfoAnswer::Unreadable, true, 0xBEEF},
        {"checksum, refused", Answer(0xA9, 0x02, {0x00, 0x01, 0xBE, 0xEF}), tessel::FileInfoAnswer::Unreadable, false,
         0},
        {"checksum, one word", Answer(0x29, 0x01, {0x00, 0x01}), tessel::FileInfoAnswer::Unreadable, false, 0},
        {"filler", Bytes(300, tessel::kModuleFiller), tessel::FileInfoAnswer::Unreadable, false, 0},
        {"nothing", Bytes(300, 0), tessel::FileInfoAnswer::Unreadable, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessel::ClassifyFileInfo(c.answer.data()), c.info);
        // Starts at 0 so that the comparison below also shows that a rejected answer leaves it
        // alone.
        std::uint16_t sum = 0;
        EXPECT_EQ(tessel::DecodeChecksum(c.answer.data(), &sum), c.checksum);
        EXPECT_EQ(sum, c.sum);
    }
}

TEST(ModuleAnswer, AllocationTableWordsInFileOrder) {
    Bytes payload;
    // Word n carries n * 3 in its low byte, so a word that lands in the wrong place shows. Each
    // file takes five words: word 2 of file 1 is word 1 * 5 + 2 = 7, with the value 21 or 0x15.
    for (std::size_t word = 0; word < tessel::kAllocationWordCount; ++word) {
        payload.push_back(static_cast<std::uint8_t>(word >> 8));
        payload.push_back(static_cast<std::uint8_t>(word * 3));
    }
    tessel::Allocation files[TESSEL_MAX_FILES];
    ASSERT_TRUE(tessel::DecodeAllocationTable(Answer(0x2B, 75, payload).data(), files));
    EXPECT_EQ(files[0].words[0], 0x0000);
    EXPECT_EQ(files[1].words[2], 0x0015);            // word 7
    EXPECT_EQ(files[14].words[4], (74 * 3) & 0xFF);  // the last word
    // The same payload is turned down for a count of 74 instead of 75, and for a refused echo.
    EXPECT_FALSE(tessel::DecodeAllocationTable(Answer(0x2B, 74, payload).data(), files));
    EXPECT_FALSE(tessel::DecodeAllocationTable(Answer(0xAB, 75, payload).data(), files));
}

TEST(ModuleAnswer, IdentityTextsAndMemorySizes) {
    // The version word is shown in hundredths: 0x0102 is 258, so "2.58".
    EXPECT_EQ(platform::Utf16ToUtf8(tessel::VersionText(Answer(0x0B, 1, {0x01, 0x02}).data())), "2.58");
    EXPECT_EQ(platform::Utf16ToUtf8(tessel::ProductText(Answer(0x08, 2, {0x00, 0x30, 0x60, 0x20}).data())),
              "Ferrox 330");
    // A code without a known name is shown as its bytes and then as one hexadecimal number.
    EXPECT_EQ(platform::Utf16ToUtf8(tessel::ProductText(Answer(0x08, 2, {0x12, 0x34, 0x56, 0x78}).data())),
              "12 34 56 78 [12345678]");

    struct Memory {
        std::uint8_t code;
        bool usable;
        std::uint32_t bytes;
    };
    // The third payload byte is the size code. 0x99 is a usable answer of unknown size and gives 0
    // bytes, while 0xFF and 0x00 are not usable at all.
    const Memory memories[] = {{0x49, true, 128 * 1024}, {0x47, true, 4096 * 1024}, {0x99, true, 0},
                               {0xFF, false, 0},         {0x00, false, 0}};
    for (const Memory& m : memories) {
        SCOPED_TRACE(m.code);
        const Bytes answer = Answer(0x0A, 2, {0x00, 0x00, m.code, 0x00});
        EXPECT_EQ(tessel::MemoryAnswerUsable(answer.data()), m.usable);
        EXPECT_EQ(tessel::MemorySizeOf(answer.data()), m.bytes);
    }
    const Bytes filler = Answer(0x0A, 2, Bytes(4, tessel::kModuleFiller));
    EXPECT_TRUE(tessel::IdentityIsFiller(filler.data()));
    EXPECT_FALSE(tessel::MemoryAnswerUsable(filler.data()));
}

}  // namespace
