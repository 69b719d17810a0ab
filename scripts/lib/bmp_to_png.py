#!/usr/bin/env python3
"""Converts an uncompressed 24-bit BMP file (the probe's screenshots) to PNG with the standard
library only: bmp_to_png.py IN.bmp OUT.png."""
import struct
import sys
import zlib

# BMP: file header (14 bytes) then BITMAPINFOHEADER; offsets from the file's start.
PIXEL_DATA_OFFSET_AT = 10
WIDTH_AT = 18
HEIGHT_AT = 22
BIT_COUNT_AT = 28
COMPRESSION_AT = 30
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_COLOUR_TYPE_RGB = 2


def read_bmp(data):
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    (pixels_at,) = struct.unpack_from("<I", data, PIXEL_DATA_OFFSET_AT)
    width, height = struct.unpack_from("<ii", data, WIDTH_AT)
    (bits,) = struct.unpack_from("<H", data, BIT_COUNT_AT)
    (compression,) = struct.unpack_from("<I", data, COMPRESSION_AT)
    if bits != 24 or compression != 0 or width <= 0 or height == 0:
        raise ValueError("only uncompressed 24-bit BMP files are converted")
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y  # positive height: bottom-up rows
        start = pixels_at + stored * stride
        bgr = data[start:start + width * 3]
        if len(bgr) != width * 3:
            raise ValueError("the BMP file is cut short")
        rgb = bytearray(bgr)
        rgb[0::3], rgb[2::3] = bgr[2::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), rows


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(width, height, rows):
    header = struct.pack(">IIBBBBB", width, height, 8, PNG_COLOUR_TYPE_RGB, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bmp_to_png.py IN.bmp OUT.png")
    with open(sys.argv[1], "rb") as source:
        width, height, rows = read_bmp(source.read())
    with open(sys.argv[2], "wb") as target:
        target.write(write_png(width, height, rows))


if __name__ == "__main__":
    main()
