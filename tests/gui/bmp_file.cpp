/*
 * Builds the bytes of a BMP file from a picture in memory and counts the picture's distinct
 * colours. Encode and CountColours both take the row length from RowStride, so the length check,
 * the size fields and the pixel lookup agree on where a row starts. Rows are copied as given, so
 * the caller must supply them already padded and bottom-up.
 */
#include "tests/gui/bmp_file.h"

#include <algorithm>
#include <set>

#include "platform/byte_order.h"

namespace bmp {

std::size_t RowStride(std::uint32_t width) {
    // Adding 3 before the integer division rounds up: width 5 gives 15 + 3 = 18, 18 / 4 = 4, so
    // 16.
    return (static_cast<std::size_t>(width) * kBytesPerPixel + 3) / 4 * 4;
}

std::vector<std::uint8_t> Encode(const Image24& image) {
    const std::size_t imageSize = RowStride(image.width) * image.height;
    // The length must match exactly, so surplus bytes are refused as well as missing ones, and the
    // copy below fills the file to its end.
    if (image.width == 0 || image.height == 0 || image.rows.size() != imageSize) return {};
    std::vector<std::uint8_t> file(kPixelDataOffset + imageSize, 0);
    std::uint8_t* p = file.data();
    p[kSignatureOffset] = 'B';
    p[kSignatureOffset + 1] = 'M';
    platform::WriteLe32(p + kFileSizeOffset, static_cast<std::uint32_t>(file.size()));
    platform::WriteLe32(p + kReservedOffset, 0);
    platform::WriteLe32(p + kPixelDataOffsetOffset, static_cast<std::uint32_t>(kPixelDataOffset));
    platform::WriteLe32(p + kInfoSizeOffset, static_cast<std::uint32_t>(kInfoHeaderSize));
    platform::WriteLe32(p + kWidthOffset, image.width);
    platform::WriteLe32(p + kHeightOffset, image.height);
    platform::WriteLe16(p + kPlanesOffset, 1);
    platform::WriteLe16(p + kBitCountOffset, kBitsPerPixel);
    platform::WriteLe32(p + kCompressionOffset, 0);
    platform::WriteLe32(p + kImageSizeOffset, static_cast<std::uint32_t>(imageSize));
    platform::WriteLe32(p + kXPixelsPerMetreOffset, kPixelsPerMetre);
    platform::WriteLe32(p + kYPixelsPerMetreOffset, kPixelsPerMetre);
    platform::WriteLe32(p + kColoursUsedOffset, 0);
    platform::WriteLe32(p + kColoursImportantOffset, 0);
    std::copy(image.rows.begin(), image.rows.end(), file.begin() + kPixelDataOffset);
    return file;
}

std::size_t CountColours(const Image24& image) {
    std::set<std::uint32_t> colours;
    const std::size_t stride = RowStride(image.width);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::size_t at = y * stride + x * kBytesPerPixel;
            // Rows that end early stop the count at the colours found so far instead of being read
            // past their end.
            if (at + kBytesPerPixel > image.rows.size()) return colours.size();
            colours.insert(image.rows[at] | (image.rows[at + 1] << 8) | (image.rows[at + 2] << 16));
        }
    return colours.size();
}

}  // namespace bmp
