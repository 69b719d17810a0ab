// The screenshot file's bytes, written out as the format's tables give them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/bmp_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The two headers of an uncompressed 24-bit file, for the given fields (little-endian).
Bytes Headers(Bytes fileSize, Bytes width, Bytes height, Bytes imageSize) {
    // Sizes and offsets are literals rather than the header's constants, so a wrong constant there
    // cannot also change the expectation. Pixel data starts at 14 + 40 = 54, and 0x0EC4 is 3780
    // pixels per metre.
    return Concat({{'B', 'M'}, fileSize, {0, 0, 0, 0}, {54, 0, 0, 0},  // file header
                   {40, 0, 0, 0}, width, height, {1, 0}, {24, 0}, {0, 0, 0, 0}, imageSize,
                   {0xC4, 0x0E, 0, 0}, {0xC4, 0x0E, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
}

struct EncodeCase {
    std::string name;
    bmp::Image24 image;
    Bytes expected;
};

TEST(BmpFile, EncodesHeadersAndPaddedRows) {
    // Each file size is 54 plus the padded rows: for 420 x 154 that is 1260 * 154 = 194040
    // (0x02F5F8), and with the headers 194094 (0x02F62E). The last two cases expect an empty
    // result: a 2 x 2 image needs 16 bytes but gets 8, and an image without pixels is refused even
    // though its row length of 0 matches.
    const std::vector<EncodeCase> cases = {
        {"one red pixel, row padded to four bytes",
         {1, 1, {0x00, 0x00, 0xFF, 0x00}},
         Concat({Headers({58, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {4, 0, 0, 0}), {0x00, 0x00, 0xFF, 0x00}})},
        {"two pixels, six bytes padded to eight",
         {2, 1, {1, 2, 3, 4, 5, 6, 0, 0}},
         Concat({Headers({62, 0, 0, 0}, {2, 0, 0, 0}, {1, 0, 0, 0}, {8, 0, 0, 0}), {1, 2, 3, 4, 5, 6, 0, 0}})},
        {"four pixels wide needs no padding; two rows, bottom one first",
         {4, 2, Bytes(24, 0x7F)},
         Concat({Headers({78, 0, 0, 0}, {4, 0, 0, 0}, {2, 0, 0, 0}, {24, 0, 0, 0}), Bytes(24, 0x7F)})},
        {"the window's size: 420 x 154",
         {420, 154, Bytes(1260 * 154, 0)},
         Concat({Headers({0x2E, 0xF6, 0x02, 0}, {0xA4, 0x01, 0, 0}, {0x9A, 0, 0, 0}, {0xF8, 0xF5, 0x02, 0}),
                 Bytes(1260 * 154, 0)})},
        {"rows that do not fill the image", {2, 2, Bytes(8, 0)}, {}},
        {"no pixels", {0, 0, {}}, {}},
    };
    for (const EncodeCase& c : cases) EXPECT_EQ(bmp::Encode(c.image), c.expected) << c.name;
}

TEST(BmpFile, RowStrideRoundsThreeBytesAPixelUpToFour) {
    // Widths 4 and 420 are already multiples of four and gain no padding; 421 gives 1263 bytes and
    // gains one.
    const std::vector<std::pair<std::uint32_t, std::size_t>> cases = {
        {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {420, 1260}, {421, 1264}};
    for (const auto& [width, stride] : cases) EXPECT_EQ(bmp::RowStride(width), stride) << width;
}

TEST(BmpFile, CountsColoursAndIgnoresPadding) {
    // The trailing 1, 2 is padding after two equal pixels, so it must not add a colour.
    EXPECT_EQ(bmp::CountColours({2, 1, {9, 9, 9, 9, 9, 9, 1, 2}}), 1u);
    // One differing channel, here red, is enough to make a second colour.
    EXPECT_EQ(bmp::CountColours({2, 1, {9, 9, 9, 9, 9, 8, 0, 0}}), 2u);
    // With one pixel a row, the second pixel starts at byte 4, after the first row's padding byte.
    EXPECT_EQ(bmp::CountColours({1, 2, {1, 2, 3, 0, 1, 2, 4, 0}}), 2u);
}

}  // namespace
