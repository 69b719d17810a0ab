// Screenshots as uncompressed 24-bit BMP files: a 14-byte file header, a 40-byte information
// header and the pixel rows bottom-up, three bytes (blue, green, red) a pixel, each row padded to a
// multiple of four bytes. Any image viewer opens it and it needs no library to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmp {

// File header.
constexpr std::size_t kSignatureOffset = 0;  // "BM"
constexpr std::size_t kFileSizeOffset = 2;
constexpr std::size_t kReservedOffset = 6;  // two u16, zero
constexpr std::size_t kPixelDataOffsetOffset = 10;
constexpr std::size_t kFileHeaderSize = 14;

// Information header (BITMAPINFOHEADER), after the file header; offsets from the file's start.
constexpr std::size_t kInfoSizeOffset = 14;
constexpr std::size_t kWidthOffset = 18;
constexpr std::size_t kHeightOffset = 22;  // positive: rows stored bottom-up
constexpr std::size_t kPlanesOffset = 26;
constexpr std::size_t kBitCountOffset = 28;
constexpr std::size_t kCompressionOffset = 30;  // 0: uncompressed
constexpr std::size_t kImageSizeOffset = 34;
constexpr std::size_t kXPixelsPerMetreOffset = 38;
constexpr std::size_t kYPixelsPerMetreOffset = 42;
constexpr std::size_t kColoursUsedOffset = 46;
constexpr std::size_t kColoursImportantOffset = 50;
constexpr std::size_t kInfoHeaderSize = 40;

constexpr std::size_t kPixelDataOffset = kFileHeaderSize + kInfoHeaderSize;
constexpr std::uint16_t kBitsPerPixel = 24;
constexpr std::size_t kBytesPerPixel = 3;
// 96 dots per inch, the screen's.
constexpr std::uint32_t kPixelsPerMetre = 3780;

// Bytes of one stored row: three a pixel, padded to a multiple of four.
std::size_t RowStride(std::uint32_t width);

// An image in the file's own pixel order: rows bottom-up, each RowStride(width) bytes of
// blue, green, red triples and padding.
struct Image24 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rows;
};

// The whole file; empty when the rows do not hold width x height pixels.
std::vector<std::uint8_t> Encode(const Image24& image);

// How many different colours the image shows (a blank capture shows one).
std::size_t CountColours(const Image24& image);

}  // namespace bmp
