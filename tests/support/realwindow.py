"""What every run of the program in a real window needs, for the window check, the end-to-end tests
and the benchmarks: a free loopback port, an environment whose HOME, XDG directories and runtime
directory are a sandbox's own, WebKitWebDriver started and stopped in it, and a look at the
processes the program leaves under it."""
from __future__ import annotations

import ctypes
import os
import re
import signal
import socket
import subprocess
import time
from collections.abc import Iterator
from pathlib import Path

from webdriver import driver_ready

LOOPBACK = "127.0.0.1"
# What the desktop session around the test run sets for its own programs: a program under test
# must not join that session's bus, caches or accessibility bridge.
SESSION_PREFIXES = ("XDG_", "DBUS_", "WEBKIT_", "GTK_", "GDK_")
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")


def die_with_parent() -> None:
    """Runs in the child before exec: a test runner killed from outside (a CTest time-out) takes
    its driver and stand-ins with it instead of leaving them on the machine."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, 15)


def free_port(host: str = LOOPBACK) -> int:
    """A port on `host` that nothing listens on now, from the system's ephemeral range."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def environ_outside_session(*, proxies: bool) -> dict[str, str]:
    """This process's environment without the desktop session's variables, and without the proxy
    variables unless `proxies`."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(SESSION_PREFIXES) and (proxies or k.lower() not in PROXY_VARIABLES)}


def sandbox_env(home: str | Path, runtime: str | Path, base: dict[str, str] | None = None,
                **extra: str) -> dict[str, str]:
    """`base` (default: this process's environment) with HOME and the XDG configuration, data and
    cache directories inside `home`, and `runtime` as the runtime directory, made private (0700)
    where it does not exist yet; then `extra` on top."""
    home = str(home)
    env = dict(os.environ if base is None else base)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=str(runtime))
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(extra)
    return env


def end_process(process: subprocess.Popen, seconds: float = 5) -> None:
    """Asks `process` to end and waits for it; kills it when it has not ended after `seconds`."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Driver:
    """WebKitWebDriver on a free loopback port, started with `env` and ready for a session. Its
    output goes to the file `log`, or nowhere."""

    def __init__(self, env: dict[str, str], log: str | Path | None = None, cwd: str | Path | None = None,
                 seconds: float = 15):
        self.port = free_port()
        self.base = f"http://{LOOPBACK}:{self.port}"
        output = open(log, "w") if log else subprocess.DEVNULL
        try:
            self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=local"], env=env,
                                            stdout=output, stderr=subprocess.STDOUT, cwd=cwd,
                                            preexec_fn=die_with_parent)
        finally:
            if log:
                output.close()
        deadline = time.monotonic() + seconds
        while not driver_ready(self.base):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise TimeoutError(f"WebKitWebDriver at {self.base} did not answer /status within {seconds} s")
            time.sleep(0.02)

    @property
    def pid(self) -> int:
        return self.process.pid

    def stop(self) -> None:
        """Ends the driver. The program it started does not end with it: callers end that by its
        own id first."""
        end_process(self.process)


def _processes() -> Iterator[tuple[int, list[str]]]:
    """Every process and the fields of its /proc/<pid>/stat after the command name (state,
    parent, process group, ...)."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            yield int(entry.name), (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue


def process_alive(pid: int) -> bool:
    """Whether `pid` runs: a zombie has ended."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state != "Z"


def children_of(pid: int) -> list[int]:
    return [child for child, fields in _processes() if fields[1] == str(pid)]


def group_members(pgid: int) -> list[int]:
    """The running processes of the process group `pgid`."""
    return [member for member, fields in _processes() if fields[2] == str(pgid) and fields[0] != "Z"]


def end_group(process: subprocess.Popen, seconds: float = 5) -> None:
    """Ends `process`, the leader of its own process group, and everything in that group (a
    program's web and network processes): asked first, killed after `seconds`."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    process.wait()
    deadline = time.monotonic() + seconds
    while group_members(process.pid) and time.monotonic() < deadline:
        time.sleep(0.02)
    for pid in group_members(process.pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def mapped_window(program: str, size: str = "800x600") -> str | None:
    """The X id of `program`'s top-level window once it is mapped at `size`, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        m = re.match(rf'\s*(0x[0-9a-f]+) .*\("{re.escape(program)}" "[^"]*"\)\s+{size}\+', line)
        if m:
            info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True).stdout
            if "Map State: IsViewable" in info:
                return m.group(1)
    return None
