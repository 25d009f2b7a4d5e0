#!/usr/bin/env python3
"""The six screens and the installation screen's animations in both of WebKit's rendering paths:
WebKit's default (composited) and the non-composited path the installer takes on machines
without a GPU. Prints, per screen, how much the two captures differ, and per path the frame times
of the installation screen while its spinners turn and its bar pulses.

  flock /work/e2e.lock xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \\
      bench/rendering_paths.py <e2e program> <output directory>

<e2e program> is the automation build on the loopback stand-ins (tests/e2e/build_program.py
--automation), which takes its path from INSTALLER_RENDERING_PATH ("default", "non-composited").
Writes <output>/<path>/NN-<screen>.png and <output>/side-by-side/NN-<screen>.png (default left,
non-composited right)."""
import os
import re
import subprocess
import statistics
import struct
import sys
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
from harness import Program, Sandbox, StandIns, Wizard, wait_until  # noqa: E402

KEY = "sk-bench-rendering-paths"
PATHS = ("default", "non-composited")

# Two seconds of animation frames on the installation screen: the frame times, and what the
# spinner's rotation and the pulsing bar's opacity were at each frame.
FRAMES = """
const done = arguments[arguments.length - 1];
const spin = document.querySelector('[data-testid=task-ccswitch] .spin');
const bar = document.querySelector('.task-bar-indeterminate');
const times = [], turns = [], opacities = [];
const frame = (t) => {
  times.push(t);
  if (spin) turns.push(getComputedStyle(spin).transform);
  if (bar) opacities.push(Number(getComputedStyle(bar).opacity));
  if (t - times[0] < 2000) requestAnimationFrame(frame); else done({times, turns, opacities});
};
requestAnimationFrame(frame);
"""


def read_png(data: bytes) -> tuple[int, int, list[bytes]]:
    """Width, height and RGB rows of an 8-bit RGB or RGBA, non-interlaced PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"unsupported PNG {header}"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append(bytes(line) if bpp == 3 else bytes(v for i, v in enumerate(line) if i % 4 != 3))
    return width, height, rows


def write_png(path: Path, width: int, height: int, rows: list[bytes]) -> None:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\x00" + row for row in rows)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def compare(left: Path, right: Path, out: Path) -> tuple[float, int]:
    """Writes the two side by side with a 16 px gap; answers the share of pixels that differ by more
    than 8 in some channel and the largest channel difference."""
    w, h, a = read_png(left.read_bytes())
    w2, h2, b = read_png(right.read_bytes())
    assert (w, h) == (w2, h2), "captures of different sizes"
    differing, largest = 0, 0
    for ra, rb in zip(a, b):
        if ra == rb:
            continue
        for x in range(w):
            d = max(abs(ra[3 * x + k] - rb[3 * x + k]) for k in range(3))
            largest = max(largest, d)
            differing += d > 8
    gap = b"\xff\xff\xff" * 16
    write_png(out, 2 * w + 16, h, [ra + gap + rb for ra, rb in zip(a, b)])
    return differing / (w * h), largest


class PathSandbox(Sandbox):
    def __init__(self, name: str, path: str):
        super().__init__(name)
        self.path = path

    def env(self) -> dict:
        return dict(super().env(), INSTALLER_RENDERING_PATH=self.path)


# Captures wait until every finite animation and transition has ended (the steps' change, a
# screen's entrance), so the two paths are compared at rest and only endless effects differ.
AT_REST = """
return document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity
                                          || a.playState !== 'running');
"""


def x_window() -> str:
    """The installer's top-level X window (the display has no other 800x600 window)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = re.findall(r"^\s+(0x[0-9a-f]+) .*800x600\+", tree, re.M)
    assert len(found) == 1, f"expected one 800x600 window, found {found}"
    return found[0]


def x_capture(window: str) -> tuple[int, int, list[bytes]]:
    """The window's pixels as the X server holds them, as RGB rows (a 24-bit TrueColor display)."""
    data = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True, check=True).stdout
    header = struct.unpack(">25I", data[:100])
    size, width, height = header[0], header[4], header[5]
    byte_order, bits, stride, colours = header[7], header[11], header[12], header[19]
    assert bits == 32 and header[14:17] == (0xFF0000, 0xFF00, 0xFF), f"unsupported capture {header}"
    pixels = data[size + 12 * colours:]
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = pixels[y * stride:y * stride + 4 * width]
        values = (int.from_bytes(line[i:i + 4], order) for i in range(0, len(line), 4))
        rows.append(bytes(c for v in values for c in ((v >> 16) & 255, (v >> 8) & 255, v & 255)))
    return width, height, rows


def shoot(w: Wizard, name: str) -> None:
    """Captures the screen once every finite animation has ended, from the X server: what the
    display shows (WebDriver's capture waits for a paint that never comes to a page at rest in the
    non-composited path)."""
    frames = ("const done = arguments[arguments.length - 1];"
              "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    w.s.execute_async(frames)  # the screen's transitions have started
    wait_until(lambda: w.s.execute(AT_REST), 10, f"the {name} screen to come to rest")
    w.s.execute_async(frames)
    time.sleep(0.3)  # the last frame reaches the display
    # The first screen reaches the display some time after the page has it (shaders compile first
    # in the composited path): until then the window is one colour.
    def painted():
        capture = x_capture(x_window())
        return capture if len(set(capture[2])) > 1 else None
    width, height, rows = wait_until(painted, 20, f"the {name} screen on the display", interval=0.2)
    w.shot_count += 1
    write_png(w.shots / f"{w.shot_count:02d}-{name}.png", width, height, rows)


def frame_figures(sample: dict) -> dict:
    times = sample["times"]
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    return {"frames": len(times), "median": statistics.median(gaps), "p95": gaps[int(len(gaps) * 0.95)],
            "max": gaps[-1], "turns": len(set(sample["turns"])),
            "opacity": (min(sample["opacities"]), max(sample["opacities"])) if sample["opacities"] else None}


def one_path(standins: StandIns, path: str, out: Path) -> dict:
    standins.reset()
    sandbox = PathSandbox(f"paths-{path}", path)
    shots = out / path
    shots.mkdir(parents=True, exist_ok=True)
    program = Program(sandbox, shots)
    try:
        w = Wizard(program, shots)
        w.wait_screen("key", 30)
        shoot(w, "key")
        w.submit_key(KEY)
        w.wait_screen("agreement")
        shoot(w, "agreement")
        w.accept_agreement()
        w.wait_linux_components()
        shoot(w, "components")
        w.click("下一步")
        w.wait_screen("endpoint")
        shoot(w, "endpoint")
        # The release lookup hangs until released: the CC-switch row runs at 0 %, with its spinner
        # and the pulsing bar, for as long as the frames are sampled.
        standins.mode("api", "stall")
        w.click("开始安装")
        w.wait_screen("progress")
        wait_until(lambda: w.s.execute("return !!document.querySelector('.task-bar-indeterminate');"), 15,
                   "the pulsing bar")
        time.sleep(0.5)
        shoot(w, "progress")
        figures = frame_figures(w.s.execute_async(FRAMES))
        # Consecutive captures of the running screen: the spinner moves between them on the display.
        captures = {w.s.screenshot_png() for _ in range(4)}
        figures["distinct captures"] = len(captures)
        standins.mode("api", "ok")
        standins.release()
        w.wait_screen("completion", 60)
        shoot(w, "completion")
        return figures
    finally:
        standins.release()
        program.stop()
        sandbox.remove()


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    os.environ["E2E_PROGRAM"] = str(Path(sys.argv[1]).resolve())
    out = Path(sys.argv[2]).resolve()
    standins = StandIns(KEY)
    try:
        figures = {path: one_path(standins, path, out) for path in PATHS}
    finally:
        standins.stop()
    side = out / "side-by-side"
    side.mkdir(parents=True, exist_ok=True)
    print("screen        pixels differing (>8 of 255)   largest difference   side by side")
    for left in sorted((out / PATHS[0]).glob("*.png")):
        right = out / PATHS[1] / left.name
        share, largest = compare(left, right, side / left.name)
        print(f"{left.stem:13s} {share * 100:8.3f} %                    {largest:3d}                  {side / left.name}")
    print("installation screen, 2 s of animation frames (spinner turning, bar pulsing):")
    for path, f in figures.items():
        opacity = f"{f['opacity'][0]:.2f}..{f['opacity'][1]:.2f}" if f["opacity"] else "none"
        print(f"  {path:15s} {f['frames']} frames, interval median {f['median']:.1f} ms, p95 {f['p95']:.1f} ms, "
              f"max {f['max']:.1f} ms; spinner angles seen {f['turns']}; bar opacity {opacity}; "
              f"{f['distinct captures']} of 4 consecutive captures distinct")
    return 0


if __name__ == "__main__":
    sys.exit(main())
