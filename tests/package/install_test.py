#!/usr/bin/env python3
"""Installs the release .deb as a user would (apt-get install ./….deb), checks that the menu entry
and the icon are where a desktop looks for them, starts the installed program from its menu entry
under Xvfb and captures its first screen at the X level, then removes the package and checks that
nothing of it is left. Changes the system, so it needs root (as CI has); elsewhere it reports
itself skipped (exit status 77).

    install_test.py --build-dir DIR [--artifacts DIR]
"""
from __future__ import annotations

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from packages import APP, ICON_SIZES, REPO, WINDOW_TITLE, deb_version, find_packages  # noqa: E402
from images import Image, block_distance, capture_window, png_size, read_png  # noqa: E402
from realwindow import mapped_window  # noqa: E402

SKIPPED = 77
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
REFERENCE = REPO / "docs" / "screenshots" / "key.png"
XDG_DATA_DIRS = ["/usr/local/share", "/usr/share"]  # the default when a desktop sets none
ICON_CACHE = Path("/usr/share/icons/hicolor/icon-theme.cache")
# The coarse view of the installed program's first screen against the key screen that the
# end-to-end tests photographed: animations and the caret move it a little, a blank, black or
# half-painted window a lot.
MEAN_LIMIT, MAX_LIMIT = 3.0, 25.0


class Failure(AssertionError):
    pass


def check(condition, message: str) -> None:
    if not condition:
        raise Failure(message)


def log(message: str) -> None:
    print(f"install_test: {message}", flush=True)


def run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def package_state() -> str:
    out = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", APP])
    return out.stdout.strip() if out.returncode == 0 else "absent"


def remove_package() -> subprocess.CompletedProcess:
    return run([*APT, "remove", "--purge", APP], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def deb_paths(deb: Path) -> tuple[list[Path], list[Path]]:
    """The files and directories the package holds, as absolute paths."""
    files, dirs = [], []
    for line in run(["dpkg-deb", "-c", str(deb)]).stdout.splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        path = Path("/" + name.lstrip("./")) if name not in ("./", ".") else None
        if path is None:
            continue
        (dirs if line.startswith("d") else files).append(path)
    return files, dirs


def find_in_data_dirs(relative: str) -> Path | None:
    for base in XDG_DATA_DIRS:
        if (Path(base) / relative).is_file():
            return Path(base) / relative
    return None


def check_menu_entry_and_icons() -> list[str]:
    entry = find_in_data_dirs(f"applications/{APP}.desktop")
    check(entry == Path(f"/usr/share/applications/{APP}.desktop"), f"menu entry not found by its XDG path: {entry}")
    out = run(["desktop-file-validate", str(entry)])
    check(out.returncode == 0 and not out.stdout.strip(), f"installed entry is not valid: {out.stdout}{out.stderr}")
    text = entry.read_text()
    icon = re.search(r"(?m)^Icon=(.+)$", text).group(1)
    for size in ICON_SIZES:
        found = find_in_data_dirs(f"icons/hicolor/{size}x{size}/apps/{icon}.png")
        check(found is not None, f"no {size}x{size} icon {icon!r} in the hicolor theme")
        check(png_size(found.read_bytes()) == (size, size), f"{found} is not {size}x{size}")
    if ICON_CACHE.exists() and shutil.which("gtk-update-icon-cache"):
        check(icon.encode() in ICON_CACHE.read_bytes(), "the hicolor icon cache was not brought up to date")
    exec_line = shlex.split(re.search(r"(?m)^Exec=(.+)$", text).group(1))
    program = shutil.which(exec_line[0], path="/usr/local/bin:/usr/bin:/bin")
    check(program == f"/usr/bin/{APP}", f"the entry's Exec resolves to {program}")
    return exec_line


def capture_first_screen(exec_line: list[str], shot: Path, output: Path) -> None:
    sandbox = Path(tempfile.mkdtemp(prefix="installed-program-"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "WEBKIT_", "GTK_", "GDK_", "GIO_", "GSETTINGS_"))
           and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    runtime = sandbox / "runtime"
    runtime.mkdir(mode=0o700)
    env.update(HOME=str(sandbox / "home"), XDG_CONFIG_HOME=str(sandbox / "home/.config"),
               XDG_CACHE_HOME=str(sandbox / "home/.cache"), XDG_DATA_HOME=str(sandbox / "home/.local/share"),
               XDG_RUNTIME_DIR=str(runtime), TMPDIR=str(sandbox), NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
               LANG="C.UTF-8", PATH="/usr/local/bin:/usr/bin:/bin")
    (sandbox / "home").mkdir()
    # Started as the menu starts it: the entry's Exec, found on PATH.
    # Into a file, not a pipe: the program's web processes may hold a pipe open after it ended.
    out_file = open(output, "wb")
    proc = subprocess.Popen(exec_line, env=env, cwd=sandbox, stdout=out_file, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 30
        wid = None
        while wid is None and time.monotonic() < deadline:
            check(proc.poll() is None, f"the installed program ended with {proc.returncode}: "
                                       f"{output.read_text(errors='replace')}")
            wid = mapped_window(APP)
            time.sleep(0.1)
        check(wid is not None, "the installed program mapped no 800x600 window within 30 s")
        title = run(["xprop", "-id", wid, "_NET_WM_NAME"], env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        check(f'"{WINDOW_TITLE}"' in title, f"window title: {title.strip()}")

        reference = read_png(REFERENCE.read_bytes())
        previous: Image | None = None
        last = (None, None)
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            time.sleep(0.5)
            image = capture_window(wid)
            check((image.width, image.height) == (800, 600), f"captured {image.width}x{image.height}")
            shot.write_bytes(image.png())
            to_reference = block_distance(image, reference)
            settled = previous is not None and block_distance(image, previous)[1] < 8
            last = (to_reference, image.distinct_colours())
            if settled and to_reference[0] < MEAN_LIMIT and to_reference[1] < MAX_LIMIT and last[1] > 300:
                log(f"first screen captured: {shot} (difference to the key screen: mean {to_reference[0]:.1f}, "
                    f"largest {to_reference[1]:.1f}; {last[1]} colours sampled)")
                return
            previous = image
        raise Failure(f"the window never showed the key screen; last capture {shot}: difference to the key screen "
                      f"(mean, largest) {last[0]}, colours sampled {last[1]}")
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        out_file.close()
        shutil.rmtree(sandbox, ignore_errors=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--artifacts", type=Path)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("install_test: skipped: installing a package needs root", file=sys.stderr)
        return SKIPPED
    if not os.environ.get("DISPLAY"):
        return under_xvfb()
    artifacts = (args.artifacts or args.build_dir / "artifacts").resolve()
    artifacts.mkdir(parents=True, exist_ok=True)
    deb, _ = find_packages(args.build_dir.resolve())
    files, dirs = deb_paths(deb)

    if package_state() not in ("absent", "un", "pn"):
        log(f"{APP} is installed from an earlier run ({package_state()}); removing it first")
        check(remove_package().returncode == 0, "could not remove the earlier installation")
    check(not any(f.exists() for f in files), "files of the package exist before it is installed")
    dirs_before = {d for d in dirs if d.exists()}

    installed = False
    try:
        # The path must look like a path ("./…" or absolute) for apt to take it as a package file.
        out = run([*APT, "install", f"./{deb.name}"], cwd=deb.parent,
                  env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        installed = True
        check(out.returncode == 0, f"apt-get install failed:\n{out.stdout}{out.stderr}")
        check(package_state() == "ii", f"package state after installing: {package_state()}")
        version = run(["dpkg-query", "-W", "-f=${Version}", APP]).stdout
        check(version == deb_version(), f"installed version {version}")
        # What the installation calls is there, from the package the .deb depends on (what apt brings
        # to a system that has nothing: package_contents_test.py).
        for program in ("xdg-open", "xdg-mime"):
            owner = run(["dpkg-query", "-S", f"/usr/bin/{program}"]).stdout.split(":")[0]
            check(owner == "xdg-utils" and shutil.which(program) is not None,
                  f"{program} is missing after installing, or not from xdg-utils ({owner!r})")
        for f in files:
            check(f.exists(), f"{f} is missing after installing")
        log(f"installed {deb.name}")
        exec_line = check_menu_entry_and_icons()
        log("menu entry and icons are in place")
        capture_first_screen(exec_line, artifacts / "installed-first-screen.png", artifacts / "installed-program.log")
    finally:
        if installed:
            out = remove_package()
            check(out.returncode == 0, f"apt-get remove failed:\n{out.stdout}{out.stderr}")
    check(package_state() in ("absent", "un", "pn"), f"package state after removing: {package_state()}")
    left = [str(f) for f in files if f.exists() or f.is_symlink()]
    left += [str(d) for d in dirs if d not in dirs_before and d.exists()]
    check(not left, f"left behind after removing: {left}")
    if ICON_CACHE.exists() and shutil.which("gtk-update-icon-cache"):
        check(APP.encode() not in ICON_CACHE.read_bytes(), "the icon cache still names the removed icon")
    log("removed; nothing of the package is left")
    return 0


def under_xvfb() -> int:
    """Runs this script again on a display of its own."""
    if shutil.which("xvfb-run") is None:
        print("install_test: no DISPLAY and no xvfb-run (apt install xvfb xauth)", file=sys.stderr)
        return 2
    display = next((n for n in range(400, 600)
                    if not Path(f"/tmp/.X{n}-lock").exists() and not Path(f"/tmp/.X11-unix/X{n}").exists()), 400)
    cmd = ["xvfb-run", "-n", str(display), "-s", "-screen 0 1280x1024x24 -nolisten tcp",
           sys.executable, str(Path(__file__).resolve()), *sys.argv[1:]]
    return subprocess.run(cmd).returncode


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:  # a Failure, or a capture the shared image helpers refused
        print(f"install_test: FAILED: {e}", file=sys.stderr)
        sys.exit(1)
