#!/usr/bin/env python3
"""Start-up of the installer window under Xvfb through WebKitWebDriver (needs the automation build):
from starting the program to the page's first contentful paint, and to the page's second animation
frame after it has rendered (the frame is on screen).

  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bench/host_startup.py <automation binary> [runs]

The start is taken just before the session request (WebKitWebDriver starts the program at once);
the ends are read from the page's own clock (performance.timeOrigin + ...), so the driver's answer
latency is not counted. "cold" runs get a fresh HOME each (WebKit's and Mesa's shader caches empty,
as on a first start); "warm" runs share one HOME (as on a later start)."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from webdriver import Session, wait_for_driver  # noqa: E402

FIRST_PAINT = """
const done = arguments[0];
// Rendered: the page's root element (the body's first div) has content.
const ready = () => document.readyState === 'complete' && document.querySelector('body > div')?.childElementCount > 0;
const paint = () => performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
const wait = () => ready() ? requestAnimationFrame(() => requestAnimationFrame(() => done({
    frame: performance.timeOrigin + performance.now(),
    contentful: paint() ? performance.timeOrigin + paint().startTime : null}))) : setTimeout(wait, 5);
wait();
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def one_run(binary, home=None):
    fresh = home is None
    home = home or tempfile.mkdtemp(prefix="installer-bench-")
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=local"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        wait_for_driver(base)
        start = time.time()
        session = Session(base, {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}})
        created = time.time()
        painted = session.execute_async(FIRST_PAINT)
        if not isinstance(painted, dict) or "frame" not in painted:
            raise RuntimeError(f"page did not paint: {painted}")
        session.delete()
        contentful = painted["contentful"] / 1000 - start if painted["contentful"] else float("nan")
        return contentful, painted["frame"] / 1000 - start, created - start
    finally:
        driver.terminate()
        driver.wait()
        if fresh:
            shutil.rmtree(home, ignore_errors=True)


def series(binary, runs, home=None):
    results = [one_run(binary, home) for _ in range(runs)]
    return [[r[i] * 1000 for r in results] for i in range(3)]


def describe(label, values):
    return (f"{label}: median {statistics.median(values):.0f} ms, min {min(values):.0f} ms, "
            f"max {max(values):.0f} ms")


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    one_run(binary)  # loads the libraries into the system's file cache once
    warm_home = tempfile.mkdtemp(prefix="installer-bench-warm-")
    try:
        one_run(binary, warm_home)
        for name, home in (("cold", None), ("warm", warm_home)):
            contentful, frame, session = series(binary, runs, home)
            print(f"{name} ({runs} runs)")
            print("  " + describe("start to first contentful paint", contentful))
            print("  " + describe("start to second frame after render", frame))
            print("  " + describe("start to WebDriver session", session))
    finally:
        shutil.rmtree(warm_home, ignore_errors=True)
    print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores")
    size = os.path.getsize(binary)
    print(f"executable: {size} bytes ({size / 1048576:.1f} MiB) at {binary}")


if __name__ == "__main__":
    main()
