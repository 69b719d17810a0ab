#!/usr/bin/env python3
"""Draws the calibration program's icon and picture into a folder, at build time.

    draw_art.py OUTPUT_FOLDER

writes brindle.ico (the application icon in nine sizes, 32-bit colour with alpha),
brindle_picture.bmp (the picture in the dialog's right-hand column, 24-bit) and the icon as PNG
files for the Linux desktop's icon theme (brindle-32.png, brindle-48.png, brindle-256.png). Both show what the
program measures: a sine wave riding on a DC offset, the offset drawn as a dashed line above the
zero line. Standard library only; the output is the same on every run.
"""
import math
import os
import struct
import sys
import zlib

ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)
# The sizes the desktop's icon theme (hicolor) gets.
PNG_SIZES = (32, 48, 256)
# The picture control is 135 x 73 dialog units; at the dialog's 8-point font and 96 dots per inch
# a dialog unit is 1.5 pixels across and 1.625 down.
PICTURE_SIZE = (202, 118)

BACKGROUND = (24, 54, 92)      # deep blue panel
GRID = (46, 84, 128)
ZERO_LINE = (120, 150, 185)
OFFSET_LINE = (255, 196, 40)   # amber: the DC offset
WAVE = (120, 230, 160)         # green trace


def blend(under, over, amount):
    return tuple(round(u + (o - u) * amount) for u, o in zip(under, over))


def coverage(distance, half_width):
    """How much of a pixel a line of the given half width covers at this distance (anti-aliasing)."""
    return max(0.0, min(1.0, half_width + 0.5 - distance))


class Scene:
    """The drawing in unit coordinates: x and y from 0 to 1, y up; the wave rides on the offset."""

    def __init__(self, width, height, rounded):
        self.width = width
        self.height = height
        self.rounded = rounded
        self.scale = min(width, height)
        self.zero = 0.40          # the zero line, as a fraction of the height from the bottom
        self.offset = 0.56        # the DC level the wave swings about
        self.amplitude = 0.24
        self.cycles = 1.5

    def wave(self, u):
        return self.offset + self.amplitude * math.sin(2 * math.pi * self.cycles * u)

    def wave_slope(self, u):
        return self.amplitude * 2 * math.pi * self.cycles * math.cos(2 * math.pi * self.cycles * u)

    def inside(self, px, py):
        """Alpha of the rounded panel (the icon) or 1 (the picture)."""
        if not self.rounded:
            return 1.0
        radius = self.scale * 0.18
        cx = min(max(px, radius), self.width - radius)
        cy = min(max(py, radius), self.height - radius)
        return coverage(math.hypot(px - cx, py - cy), radius - 0.5) if (cx, cy) != (px, py) else 1.0

    def colour(self, px, py):
        """Colour and alpha of the pixel whose centre is (px, py), y down in pixels."""
        u = px / self.width
        v = 1.0 - py / self.height
        colour = BACKGROUND
        line = max(1.0, self.scale / 28.0)  # half width of the lines in pixels
        if self.scale >= 40:
            step = self.width / 8.0
            grid_distance = min(px % step, step - px % step)
            colour = blend(colour, GRID, 0.8 * coverage(grid_distance, 0.35))
            step = self.height / 6.0
            grid_distance = min(py % step, step - py % step)
            colour = blend(colour, GRID, 0.8 * coverage(grid_distance, 0.35))
        colour = blend(colour, ZERO_LINE, coverage(abs(v - self.zero) * self.height, line * 0.6))
        dash = self.scale / 5.0
        if (px % dash) < dash * 0.6:
            colour = blend(colour, OFFSET_LINE, coverage(abs(v - self.offset) * self.height, line * 0.8))
        # The distance to the curve, measured across it: vertical distance over the slope's length.
        slope = self.wave_slope(u) * self.height / self.width
        distance = abs(v - self.wave(u)) * self.height / math.sqrt(1.0 + slope * slope)
        colour = blend(colour, WAVE, coverage(distance, line))
        return colour, self.inside(px + 0.5, py + 0.5)


def render(width, height, rounded):
    """Rows of (r, g, b, a) from the bottom row up, as bitmaps store them."""
    scene = Scene(width, height, rounded)
    rows = []
    for y in range(height - 1, -1, -1):
        row = []
        for x in range(width):
            (r, g, b), alpha = scene.colour(x + 0.5, y + 0.5)
            row.append((r, g, b, round(alpha * 255)))
        rows.append(row)
    return rows


_icon_rows = {}


def icon_rows(size):
    """The icon at one size, drawn once for the .ico and the .png files."""
    if size not in _icon_rows:
        _icon_rows[size] = render(size, size, rounded=True)
    return _icon_rows[size]


def icon_image(size):
    """One icon image: BITMAPINFOHEADER (height doubled for the mask), BGRA pixels, AND mask."""
    rows = icon_rows(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in rows for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in rows:
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_icon(path):
    images = [icon_image(size) for size in ICON_SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, image in zip(ICON_SIZES, images):
        side = size if size < 256 else 0  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    write_file(path, directory + entries + b"".join(images))


def write_picture(path):
    width, height = PICTURE_SIZE
    rows = render(width, height, rounded=False)
    stride = (width * 3 + 3) // 4 * 4
    pixels = b"".join(
        bytes(c for (r, g, b, _) in row for c in (b, g, r)).ljust(stride, b"\0") for row in rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    write_file(path, file_header + info + pixels)


def write_png(path, size):
    """The icon at one size as an 8-bit RGBA PNG (rows top down, no filter)."""
    rows = reversed(icon_rows(size))
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    write_file(path, b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
               chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_file(path, data):
    """Writes beside the file and renames, so a build never sees half an image."""
    with open(path + ".new", "wb") as out:
        out.write(data)
    os.replace(path + ".new", path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: draw_art.py OUTPUT_FOLDER\n")
        return 2
    os.makedirs(argv[1], exist_ok=True)
    write_icon(os.path.join(argv[1], "brindle.ico"))
    write_picture(os.path.join(argv[1], "brindle_picture.bmp"))
    for size in PNG_SIZES:
        write_png(os.path.join(argv[1], "brindle-%d.png" % size), size)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
