#!/usr/bin/env python3
"""Writes the application icon: a lattice of light dots on a rounded dark
square, at 16, 32 and 48 pixels, as a Windows .ico file (32-bit BMP images).

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

BACKGROUND = (0x2B, 0x3A, 0x55)  # RGB
DOT = (0x9E, 0xE6, 0xD8)


def pixel(x, y, size):
    """RGBA of one pixel: transparent outside the rounded square."""
    radius = size / 5
    cx = min(max(x + 0.5, radius), size - radius)
    cy = min(max(y + 0.5, radius), size - radius)
    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    cell = size / 4
    dx = (x + 0.5) % cell - cell / 2
    dy = (y + 0.5) % cell - cell / 2
    on_dot = dx * dx + dy * dy <= (cell / 4.5) ** 2
    r, g, b = DOT if on_dot else BACKGROUND
    return (r, g, b, 255)


def bmp_image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", b, g, r, a)
                             for r, g, b, a in (pixel(x, y, size) for x in range(size))))
    mask_row = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_row * size)  # alpha decides; the AND mask is unused
    return header + b"".join(rows) + mask


def main(path):
    sizes = (16, 32, 48)
    images = [bmp_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
