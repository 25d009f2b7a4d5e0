#!/usr/bin/env python3
"""Draws the application icon: an orange rounded square with a white downward arrow into a tray.
Writes the 32x32 raw RGBA window icon that the build embeds (app_icon_32.rgba) and the PNG icons
that the packages install into the hicolor theme (hicolor/{N}x{N}/apps/codex-ccswitch-installer.png),
and the Windows executable's icon (app_icon.ico: the same PNG images in an icon directory).
Run once after changing the drawing; the build uses the files it wrote."""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).parent
NAME = "codex-ccswitch-installer"
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ORANGE_TOP = (0xE8, 0x8A, 0x6A)
ORANGE_BOTTOM = (0xC9, 0x62, 0x42)
WHITE = (0xFF, 0xFF, 0xFF)


def coverage(inside, x, y, samples=4):
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


# The shapes are drawn on a 32-unit grid; `s` scales a pixel position onto it.
def rounded_square(px, py, r=7.0, lo=1.0, hi=31.0):
    cx = min(max(px, lo + r), hi - r)
    cy = min(max(py, lo + r), hi - r)
    return lo <= px <= hi and lo <= py <= hi and math.hypot(px - cx, py - cy) <= r


def arrow(px, py):
    shaft = 14.0 <= px <= 18.0 and 7.0 <= py <= 16.5
    head = py >= 14.0 and py <= 21.0 and abs(px - 16.0) <= (21.0 - py)
    tray = 9.0 <= px <= 23.0 and 23.0 <= py <= 25.5
    return shaft or head or tray


def draw(size):
    s = 32 / size
    samples = 4 if size <= 32 else 2
    pixels = bytearray()
    for y in range(size):
        t = y / (size - 1)
        base = tuple(round(a + (b - a) * t) for a, b in zip(ORANGE_TOP, ORANGE_BOTTOM, strict=True))
        for x in range(size):
            alpha = coverage(lambda px, py: rounded_square(px * s, py * s), x, y, samples)
            mark = coverage(lambda px, py: arrow(px * s, py * s), x, y, samples)
            rgb = tuple(round(c * (1 - mark) + w * mark) for c, w in zip(base, WHITE, strict=True))
            pixels += bytes(rgb) + bytes([round(255 * alpha)])
    assert len(pixels) == size * size * 4
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(size, draw(size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images, strict=True):
        side = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


if __name__ == "__main__":
    (HERE / "app_icon.ico").write_bytes(ico([16, 24, 32, 48, 64, 256]))
    (HERE / "app_icon_32.rgba").write_bytes(draw(32))
    for size in THEME_SIZES:
        out = HERE / "hicolor" / f"{size}x{size}" / "apps" / f"{NAME}.png"
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(png(size, draw(size)))
