#!/usr/bin/env python3
"""Cold start of the installer window, from starting the program to the page's second animation
frame (its first paint), under Xvfb through WebKitWebDriver. Needs the automation build.

  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bench/host_startup.py <automation binary> [runs]

The start is taken just before the session request (WebKitWebDriver starts the program at once);
the end is the page's own clock (performance.timeOrigin + now) at the second frame, so the driver's
answer latency is not counted. Every run uses a fresh HOME, so WebKit's caches are cold."""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

FIRST_PAINT = """
const done = arguments[0];
// Rendered: the page's root element (the body's first div) has content.
const ready = () => document.readyState === 'complete' && document.querySelector('body > div')?.childElementCount > 0;
const wait = () => ready() ? requestAnimationFrame(() => requestAnimationFrame(
    () => done(performance.timeOrigin + performance.now()))) : setTimeout(wait, 5);
wait();
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(base, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=60) as resp:
            return json.loads(resp.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())


def one_run(binary):
    home = tempfile.mkdtemp(prefix="installer-bench-")
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CONFIG_HOME=f"{home}/.config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=local"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    try:
        for _ in range(200):
            try:
                request(base, "GET", "/status")
                break
            except OSError:
                time.sleep(0.02)
        start = time.time()
        session = request(base, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}})
        sid = session["value"]["sessionId"]
        created = time.time()
        painted_ms = request(base, "POST", f"/session/{sid}/execute/async", {"script": FIRST_PAINT, "args": []})["value"]
        if not isinstance(painted_ms, (int, float)):
            raise RuntimeError(f"page did not paint: {painted_ms}")
        request(base, "DELETE", f"/session/{sid}")
        return painted_ms / 1000 - start, created - start
    finally:
        driver.terminate()
        driver.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    one_run(binary)  # warm the system's file cache once; HOME stays fresh per run
    paints, sessions = [], []
    for _ in range(runs):
        paint, session = one_run(binary)
        paints.append(paint)
        sessions.append(session)
    print(f"start to first paint: median {statistics.median(paints) * 1000:.0f} ms, "
          f"min {min(paints) * 1000:.0f} ms, max {max(paints) * 1000:.0f} ms ({runs} runs)")
    print(f"start to WebDriver session: median {statistics.median(sessions) * 1000:.0f} ms")
    print("load average during the runs: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    size = os.path.getsize(binary)
    print(f"executable: {size} bytes ({size / 1048576:.1f} MiB) at {binary}")


if __name__ == "__main__":
    main()
