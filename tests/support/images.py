"""Small PNG and XWD readers and a PNG writer for the real-window checks and benchmarks (no imaging
library needed)."""
from __future__ import annotations

import struct
import subprocess
import zlib

class Image:
    """8-bit RGB pixels, row by row."""

    def __init__(self, width: int, height: int, rgb: bytes):
        assert len(rgb) == width * height * 3
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def blocks(self, n: int = 16) -> list[tuple[float, float, float]]:
        """Mean colour of each cell of an n x n grid: a coarse view that small animations barely move."""
        out = []
        for by in range(n):
            for bx in range(n):
                x0, x1 = bx * self.width // n, (bx + 1) * self.width // n
                y0, y1 = by * self.height // n, (by + 1) * self.height // n
                sums = [0, 0, 0]
                for y in range(y0, y1, 2):
                    row = self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
                    for c in range(3):
                        sums[c] += sum(row[c::6])
                count = ((y1 - y0 + 1) // 2) * ((x1 - x0 + 1) // 2)
                out.append(tuple(s / count for s in sums))
        return out

    def distinct_colours(self) -> int:
        return len({self.rgb[i:i + 3] for i in range(0, len(self.rgb), 3 * 7)})

    def png(self) -> bytes:
        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        stride = self.width * 3
        raw = b"".join(b"\x00" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        idat = chunk(b"IDAT", zlib.compress(raw, 6))
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + idat + chunk(b"IEND", b"")


def block_distance(a: Image, b: Image) -> tuple[float, float]:
    """Mean and largest per-channel difference between the coarse views of two images."""
    diffs = [max(abs(p - q) for p, q in zip(x, y, strict=True)) for x, y in zip(a.blocks(), b.blocks(), strict=True)]
    return sum(diffs) / len(diffs), max(diffs)


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG image")
    return struct.unpack(">II", data[16:24])


def read_png(data: bytes) -> Image:
    """Reads 8-bit RGB or RGBA PNGs without interlacing (what WebDriver and our icons write)."""
    width, height = png_size(data)
    depth, colour, _, _, interlace = data[24:29]
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unsupported PNG layout"
    channels = 3 if colour == 2 else 4
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    rgb = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            up_left = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
        for x in range(width):
            rgb += line[x * channels:x * channels + 3]
        prev = line
    return Image(width, height, bytes(rgb))


def read_xwd(data: bytes) -> Image:
    """Reads what `xwd` writes for a 24-bit TrueColor window (ZPixmap, 32 bits per pixel)."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    assert version == 7 and pixmap_format == 2 and bits_per_pixel == 32, "unsupported XWD layout"
    start = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"

    def shift(mask: int) -> int:
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rgb = bytearray()
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        for (v,) in struct.iter_unpack(order + "I", row):
            rgb += bytes(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
    return Image(width, height, bytes(rgb))


def capture_window(window: str) -> Image:
    """A window's pixels as the X server holds them: what the display shows."""
    out = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True)
    if out.returncode != 0:
        raise AssertionError(f"xwd failed: {out.stderr.decode(errors='replace')}")
    return read_xwd(out.stdout)
