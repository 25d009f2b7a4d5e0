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
import itertools
import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
from harness import Program, Sandbox, StandIns, Wizard, wait_until  # noqa: E402
from images import Image, capture_window, read_png  # noqa: E402
from realwindow import mapped_window  # noqa: E402

APP = "codex-ccswitch-installer"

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


def compare(left: Path, right: Path, out: Path) -> tuple[float, int]:
    """Writes the two side by side with a 16 px gap; answers the share of pixels that differ by more
    than 8 in some channel and the largest channel difference."""
    a, b = read_png(left.read_bytes()), read_png(right.read_bytes())
    assert (a.width, a.height) == (b.width, b.height), "captures of different sizes"
    stride = 3 * a.width
    rows = [(a.rgb[y * stride:(y + 1) * stride], b.rgb[y * stride:(y + 1) * stride]) for y in range(a.height)]
    differing, largest = 0, 0
    for ra, rb in rows:
        if ra == rb:
            continue
        for x in range(a.width):
            d = max(abs(ra[3 * x + k] - rb[3 * x + k]) for k in range(3))
            largest = max(largest, d)
            differing += d > 8
    gap = b"\xff\xff\xff" * 16
    out.write_bytes(Image(2 * a.width + 16, a.height, b"".join(ra + gap + rb for ra, rb in rows)).png())
    return differing / (a.width * a.height), largest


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
        window = mapped_window(APP)
        capture = capture_window(window) if window else None
        return capture if capture and capture.distinct_colours() > 1 else None
    image = wait_until(painted, 20, f"the {name} screen on the display", interval=0.2)
    w.shot_count += 1
    (w.shots / f"{w.shot_count:02d}-{name}.png").write_bytes(image.png())


def frame_figures(sample: dict) -> dict:
    times = sample["times"]
    gaps = sorted(b - a for a, b in itertools.pairwise(times))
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
        print(f"{left.stem:13s} {share * 100:8.3f} %{'':20s}{largest:3d}{'':18s}{side / left.name}")
    print("installation screen, 2 s of animation frames (spinner turning, bar pulsing):")
    for path, f in figures.items():
        opacity = f"{f['opacity'][0]:.2f}..{f['opacity'][1]:.2f}" if f["opacity"] else "none"
        print(f"  {path:15s} {f['frames']} frames, interval median {f['median']:.1f} ms, p95 {f['p95']:.1f} ms, "
              f"max {f['max']:.1f} ms; spinner angles seen {f['turns']}; bar opacity {opacity}; "
              f"{f['distinct captures']} of 4 consecutive captures distinct")
    return 0


if __name__ == "__main__":
    sys.exit(main())
