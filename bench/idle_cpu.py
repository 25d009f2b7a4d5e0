#!/usr/bin/env python3
"""An idle wizard: the processor time the installer's processes use while the key screen sits at
rest, at GDK_SCALE 1 and 2, on the rendering path the program chooses (here, without a GPU, its
software path; INSTALLER_RENDERING_PATH=default or non-composited forces one).

  flock /work/e2e.lock xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp" \\
      bench/idle_cpu.py <installer> [seconds [runs]]

<installer> is an automation build (it prints "ready" once its first screen is painted). Each run
starts the program in a fresh HOME, waits for "ready" and two seconds more, then sums the user and
system time of the program, its web process and its network process (one process group) over
`seconds` (default 5) of idle. Prints, per scale, the median share of one core over `runs` (default
3) runs, and every run's figure. The target is under 0.1 of a core."""
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from realwindow import end_group, environ_outside_session, group_members, sandbox_env  # noqa: E402

TIMEOUT = 60
SETTLE = 2.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids: list[int]) -> float:
    """User and system time of the running processes `pids`, in seconds."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def one_run(installer: str, scale: int, seconds: float) -> float:
    home = tempfile.mkdtemp(prefix="idle-cpu-bench-")
    env = sandbox_env(home, f"{home}/run", environ_outside_session(proxies=True), NO_AT_BRIDGE="1",
                      GDK_SCALE=str(scale),
                      INSTALLER_RENDERING_PATH=os.environ.get("INSTALLER_RENDERING_PATH", "auto"))
    proc = subprocess.Popen([installer], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        start = time.monotonic()
        buffered = b""
        while b"ready\n" not in buffered:
            left = start + TIMEOUT - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                raise RuntimeError(f"{installer} did not report its first screen within {TIMEOUT} s")
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{installer} ended before its first screen (status {proc.wait()})")
            buffered += chunk
        time.sleep(SETTLE)  # the page's fade-in is over; only what runs for ever is left
        members = group_members(proc.pid)
        before, began = cpu_seconds(members), time.monotonic()
        time.sleep(seconds)
        # Processes that ended meanwhile would lose their time; none of these three does.
        return (cpu_seconds(members) - before) / (time.monotonic() - began)
    finally:
        end_group(proc)
        proc.stdout.close()
        shutil.rmtree(home, ignore_errors=True)


def main() -> int:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    installer = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    path = os.environ.get("INSTALLER_RENDERING_PATH", "auto")
    print(f"idle key screen, {seconds:g} s per run, rendering path {path} (auto: as the product chooses)")
    for scale in (1, 2):
        shares = [one_run(installer, scale, seconds) for _ in range(runs)]
        figures = " ".join(f"{s:.3f}" for s in shares)
        print(f"GDK_SCALE={scale}: {statistics.median(shares):.3f} of a core (median; runs {figures})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
