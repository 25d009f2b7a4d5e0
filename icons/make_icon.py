#!/usr/bin/env python3
"""Draws the 32x32 RGBA window icon (app_icon_32.rgba): an orange rounded square with a white
downward arrow into a tray. Run once; the raw pixels are what the build embeds."""
import math
import pathlib

SIZE = 32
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


def rounded_square(px, py, r=7.0, lo=1.0, hi=31.0):
    cx = min(max(px, lo + r), hi - r)
    cy = min(max(py, lo + r), hi - r)
    return lo <= px <= hi and lo <= py <= hi and math.hypot(px - cx, py - cy) <= r


def arrow(px, py):
    shaft = 14.0 <= px <= 18.0 and 7.0 <= py <= 16.5
    head = py >= 14.0 and py <= 21.0 and abs(px - 16.0) <= (21.0 - py)
    tray = 9.0 <= px <= 23.0 and 23.0 <= py <= 25.5
    return shaft or head or tray


pixels = bytearray()
for y in range(SIZE):
    t = y / (SIZE - 1)
    base = tuple(round(a + (b - a) * t) for a, b in zip(ORANGE_TOP, ORANGE_BOTTOM))
    for x in range(SIZE):
        alpha = coverage(rounded_square, x, y)
        mark = coverage(arrow, x, y)
        rgb = tuple(round(c * (1 - mark) + w * mark) for c, w in zip(base, WHITE))
        pixels += bytes(rgb) + bytes([round(255 * alpha)])

assert len(pixels) == SIZE * SIZE * 4
pathlib.Path(__file__).with_name("app_icon_32.rgba").write_bytes(pixels)
