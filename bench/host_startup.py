#!/usr/bin/env python3
"""Start-up, exec to first screen painted: the installer against two bare WebKitGTK programs, run
by run in turn so that the machine's load falls on all three alike.

  flock /work/e2e.lock xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \\
      bench/host_startup.py <installer> <bare_webview> [runs [other installer ...]]

<installer> must be an automation build (its page posts "ready" two animation frames after its
first render, and the program prints it); <bare_webview> is bench/bare_webview of a build with the
same page. The three programs:

  installer       the installer itself
  bare-page       bare_webview serving the installer's own page from the same scheme
  bare-minimal    bare_webview serving a minimal page

"cold" runs get a fresh HOME each (WebKit's and Mesa's caches empty, as on a first start); "warm"
runs share one HOME per program (as on a later start). The system's file cache is warm for all:
one run of each program goes first and is not counted. Prints medians and the ratios of the
installer's median to each bare program's. Further installers (another build, for a before/after)
join the rotation as "other-1", "other-2", ... with their own ratios. For the installers it also
prints the size of the file and the peak resident memory of the program's own process at its first
screen (a program carrying its fallback package, for instance, against one without)."""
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
from realwindow import end_group, environ_outside_session, sandbox_env  # noqa: E402

TIMEOUT = 60


def program_env(home):
    return sandbox_env(home, f"{home}/run", environ_outside_session(proxies=True), NO_AT_BRIDGE="1",
                       # The automation build chooses its rendering path as the product does.
                       INSTALLER_RENDERING_PATH=os.environ.get("INSTALLER_RENDERING_PATH", "auto"))


def peak_rss_kib(pid):
    """The process's own peak resident memory (VmHWM), without its web and network processes."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    except (OSError, StopIteration):
        return 0


def one_run(command, home=None):
    """Seconds from exec to the program's "ready" line, and its peak resident memory then in KiB."""
    fresh = home is None
    home = home or tempfile.mkdtemp(prefix="startup-bench-")
    env = program_env(home)
    start = time.monotonic()
    # A session of its own: the program and the web and network processes it starts are one group.
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        buffered = b""
        while b"ready\n" not in buffered:
            left = start + TIMEOUT - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                raise RuntimeError(f"{command} did not report its first screen within {TIMEOUT} s")
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{command} ended before its first screen (status {proc.wait()})")
            buffered += chunk
        return time.monotonic() - start, peak_rss_kib(proc.pid)
    finally:
        end_group(proc)
        proc.stdout.close()
        if fresh:
            shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    installer, bare = (os.path.abspath(a) for a in sys.argv[1:3])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    programs = {"installer": [installer], "bare-page": [bare, "installer-page"], "bare-minimal": [bare, "minimal-page"]}
    others = [f"other-{i + 1}" for i in range(len(sys.argv[4:]))]
    for name, path in zip(others, sys.argv[4:], strict=True):
        programs[name] = [os.path.abspath(path)]
    warm_homes = {name: tempfile.mkdtemp(prefix=f"startup-bench-warm-{name}-") for name in programs}
    results = {(name, kind): [] for name in programs for kind in ("cold", "warm")}
    peaks = {name: [] for name in programs}
    try:
        for name, command in programs.items():
            one_run(command)  # the libraries into the system's file cache
            one_run(command, warm_homes[name])  # WebKit's and Mesa's caches filled
        for kind in ("cold", "warm"):
            for _ in range(runs):
                for name, command in programs.items():
                    home = warm_homes[name] if kind == "warm" else None
                    seconds, peak = one_run(command, home)
                    results[(name, kind)].append(seconds * 1000)
                    peaks[name].append(peak)
    finally:
        for home in warm_homes.values():
            shutil.rmtree(home, ignore_errors=True)

    print(f"exec -> first screen painted (\"ready\"), {runs} runs each, programs alternated run by run")
    for kind in ("cold", "warm"):
        print(f"{kind}:")
        medians = {}
        for name in programs:
            values = results[(name, kind)]
            medians[name] = statistics.median(values)
            print(f"  {name:13s} median {medians[name]:6.0f} ms   min {min(values):6.0f}   max {max(values):6.0f}")
        for subject in ("installer", *others):
            for peer in ("bare-page", "bare-minimal"):
                print(f"  ratio {subject} / {peer}: {medians[subject] / medians[peer]:.2f}")
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores")
    for name in ("installer", *others):
        path = programs[name][0]
        print(f"{name}: {os.path.getsize(path) / 1048576:.1f} MiB at {path}, "
              f"peak resident memory at the first screen median {statistics.median(peaks[name]) / 1024:.1f} MiB "
              f"(max {max(peaks[name]) / 1024:.1f})")


if __name__ == "__main__":
    main()
