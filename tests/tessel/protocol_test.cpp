/*
 * Checks the wire format helpers against literal bytes, so a change to a field's offset, byte
 * order or checksum rule shows up as a mismatch. Reports are built in plain buffers and passed
 * straight to the helpers, with no device involved. Command strings go through a shared decoding
 * helper, and trace lines are read back from captured debug output. The tests share no state and
 * can run in any order.
 */
#include "tessel/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(OutputReport, HeaderLayout) {
    struct Case {
        const char* name;
        std::uint16_t gpioOut, command;
        std::uint8_t sequence;
        Bytes header;  // offsets 0..12
    };
    // The sequence number stays out of the checksum: in the second case 0x0102 + 0xF030 + 0x4452 =
    // 0x13584, and 0x3584 complemented is 0xCA7B, stored low byte first.
    const Case cases[] = {
        // 0x4452 + 0xF000 = 0x13452: 0x3452 complemented is 0xCBAD.
        {"product name, gpio 0", 0x0000, 0xF000, 0x00,
         {0x00, 0x52, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xAD, 0xCB}},
        {"spi transfer, gpio 0x0102, seq 0x7F", 0x0102, 0xF030, 0x7F,
         {0x00, 0x52, 0x44, 0x7F, 0x00, 0x00, 0x00, 0x02, 0x01, 0x30, 0xF0, 0x7B, 0xCA}},
        {"set gpio wraps the sum", 0xFFFF, 0xFFFF, 0xFF,
         {0x00, 0x52, 0x44, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xAF, 0xBB}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes report(tessel::out::kMinReportLength, 0xEE);
        // Byte 0 is cleared here because the expected headers start with zero; the 0xEE fill would
        // otherwise show through if the writer skips it.
        report[0] = 0;
        tessel::WriteOutputHeader(report.data(), c.gpioOut, c.command, c.sequence);
        EXPECT_EQ(Bytes(report.begin(), report.begin() + 13), c.header);
        // The payload is left alone.
        EXPECT_EQ(report[tessel::out::kPayload], 0xEE);
    }
}

TEST(InputReport, MagicAndChecksum) {
    Bytes report(tessel::in::kMinReportLength, 0);
    platform::WriteLe16(report.data() + tessel::in::kMagic, 0x4452);
    platform::WriteLe16(report.data() + tessel::in::kAdcWord, 0x4123);
    platform::WriteLe16(report.data() + tessel::in::kGpioIn, 0x0400);
    platform::WriteLe16(report.data() + tessel::in::kResponseCode, 0xF030);
    // ~(0x4123 + 0xF030 + 0x4452 + 0x0400) = ~0x79A5 over 16 bits.
    platform::WriteLe16(report.data() + tessel::in::kChecksum, 0x865A);
    EXPECT_TRUE(tessel::InputMagicValid(report.data()));
    EXPECT_TRUE(tessel::InputChecksumValid(report.data()));
    // The sum becomes 0x79A6, which needs 0x8659, while the stored checksum is still 0x865A.
    report[tessel::in::kGpioIn] ^= 1;
    EXPECT_FALSE(tessel::InputChecksumValid(report.data()));
    report[tessel::in::kMagic] = 0x53;
    EXPECT_FALSE(tessel::InputMagicValid(report.data()));
}

Bytes Decode(const std::u16string& text, std::size_t* count) {
    // The 0xCC fill makes the zero terminator provable: a zero after the decoded bytes can only
    // have been written by the decoder.
    Bytes out(tessel::kCommandBufferSize, 0xCC);
    *count = tessel::DecodeCommandString(out.data(), text.c_str());
    return out;
}

TEST(DecodeCommandString, Escapes) {
    struct Case {
        const char* name;
        std::u16string text;
        Bytes bytes;
    };
    // Lengths are compared by count, since a decoded \x00 is data: the first case yields six bytes
    // and its terminator sits at index 6.
    const Case cases[] = {
        {"boot version query", u"BOOT\\x0B\\x00", {0x42, 0x4F, 0x4F, 0x54, 0x0B, 0x00}},
        {"newline and return", u"a\\n\\r", {0x61, 0x0A, 0x0D}},
        {"lower and upper hex", u"\\xfF\\x7a", {0xFF, 0x7A}},
        {"other escape keeps the backslash", u"\\q", {0x5C, 0x71}},
        {"trailing backslash", u"AB\\", {0x41, 0x42, 0x5C}},
        {"x without two digits", u"\\x4", {0x5C, 0x78, 0x34}},
        {"wide characters keep their low byte", u"\u0141", {0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t count = 0;
        const Bytes out = Decode(c.text, &count);
        ASSERT_EQ(count, c.bytes.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + count), c.bytes);
        EXPECT_EQ(out[count], 0x00);  // terminated
        // A null buffer only measures, giving the same count without storing anything.
        EXPECT_EQ(tessel::DecodeCommandString(nullptr, c.text.c_str()), count);
    }
}

TEST(DecodeCommandString, StopsAt511BytesWithABufferOnly) {
    // Decodes to 600 bytes: 300 letters, then 300 escapes of one byte each. With a buffer, 211
    // escapes fit before the terminator at index 511.
    std::u16string text(300, u'A');
    for (int i = 0; i < 300; ++i) text += u"\\x01";
    std::size_t count = 0;
    const Bytes out = Decode(text, &count);
    EXPECT_EQ(count, 511u);
    EXPECT_EQ(out[510], 0x01);
    EXPECT_EQ(out[511], 0x00);
    EXPECT_EQ(tessel::DecodeCommandString(nullptr, text.c_str()), 600u);
}

TEST(TraceCommandBytes, FormatsOneLine) {
    testsupport::DebugCapture debug;
    const std::uint8_t answer[] = {0x00, 0x42, 0xAF};
    tessel::TraceCommandBytes(0x2E, 0xAE, 6, answer, 3);
    EXPECT_EQ(debug.Text(), "Command: 0x2E :: Want: 0xAE@6  :: 0x00 0x42 0xAF \r\n");
}

TEST(TraceCommandBytes, CutsLongAnswersToTheLine) {
    testsupport::DebugCapture debug;
    // At five characters per byte, 400 bytes would need 2000 characters, so the line must be cut
    // yet still end in its line break.
    const Bytes answer(400, 0x11);
    tessel::TraceCommandBytes(1, 2, 3, answer.data(), answer.size());
    const std::string line = debug.Text();
    EXPECT_LT(line.size(), 1024u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
}

}  // namespace
