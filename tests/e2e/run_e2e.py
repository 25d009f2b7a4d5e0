#!/usr/bin/env python3
"""Runs end-to-end tests against the automation build of the installer in a virtual X display.

    run_e2e.py --program PATH [--artifacts DIR] [--module NAME] [--provider-name N --provider-id I] [TEST ...]

TEST names unittest cases of the module (test_wizard.py unless --module names another), e.g. HappyPath or
AllSourcesFail.test_retry; none
runs them all. The runner always starts itself again under xvfb-run, on a display of its own. Inside the display
it starts a small window manager (minimising needs one) and the loopback stand-ins, then the tests.
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))


def under_xvfb(argv: list[str]) -> int:
    if shutil.which("xvfb-run") is None:
        print("run_e2e: no DISPLAY and no xvfb-run (apt install xvfb xauth)", file=sys.stderr)
        return 2
    os.environ["E2E_IN_XVFB"] = "1"
    # xvfb-run -a searches upwards from :99, as other Xvfb tests running beside these do; starting
    # the search elsewhere keeps two test runners from racing for the same display.
    display = next((n for n in range(200, 400)
                    if not Path(f"/tmp/.X{n}-lock").exists() and not Path(f"/tmp/.X11-unix/X{n}").exists()), 200)
    cmd = ["xvfb-run", "-n", str(display), "-s", "-screen 0 1280x1024x24 -nolisten tcp",
           sys.executable, str(Path(__file__).resolve()), *argv]
    return subprocess.run(cmd).returncode


def wm_running() -> bool:
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
    return "window id" in out.stdout


def start_window_manager(home: Path) -> subprocess.Popen | None:
    if shutil.which("openbox") is None or shutil.which("xprop") is None:
        print("run_e2e: openbox or xprop missing: window-manager checks (minimise) will fail "
              "(apt install openbox x11-utils)", file=sys.stderr)
        return None
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"), XDG_DATA_HOME=str(home / ".local/share"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    from realwindow import die_with_parent
    # Beside a full build on two cores, openbox can take many seconds to come up, or give up early
    # on a display still settling: it is given time, and a second start.
    for attempt in range(2):
        proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        deadline = time.monotonic() + 30
        while not wm_running() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if wm_running():
            return proc
        print(f"run_e2e: the window manager did not start (attempt {attempt + 1}, "
              f"{'exited with ' + str(proc.returncode) if proc.poll() is not None else 'still starting'})",
              file=sys.stderr)
        if attempt == 0 and proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc  # the tests that need it will say so


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--program", type=Path, help="automation build of the installer")
    which.add_argument("--build-dir", type=Path, help="build directory of build_program.py --automation")
    parser.add_argument("--artifacts", type=Path,
                        help="where screenshots and logs go (default: e2e-artifacts beside the program's build)")
    parser.add_argument("--module", default="test_wizard", help="the module of the tests (default test_wizard)")
    parser.add_argument("--provider-name", help="the provider name the program was built with (default Brisel)")
    parser.add_argument("--provider-id", help="the provider identifier the program was built with (default brisel)")
    parser.add_argument("--bundled", action="store_true",
                        help="the program carries its fallback package: the BundledPackage tests must run")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()

    # Always a display of our own: the tests start a window manager and must not touch a real desktop.
    if not os.environ.get("E2E_IN_XVFB"):
        return under_xvfb(sys.argv[1:])
    if args.build_dir is not None:
        from build_program import find_program
        args.program = find_program(args.build_dir) or args.build_dir / "codex-ccswitch-installer"
    if not args.program.is_file():
        print(f"run_e2e: program not found: {args.program} (build it with tests/e2e/build_program.py "
              f"--automation)", file=sys.stderr)
        return 2
    if shutil.which("WebKitWebDriver") is None:
        print("run_e2e: WebKitWebDriver missing (apt install webkit2gtk-driver)", file=sys.stderr)
        return 2
    if args.artifacts is None:
        args.artifacts = (args.build_dir or Path.cwd()) / "e2e-artifacts"
    os.environ["E2E_PROGRAM"] = str(args.program.resolve())
    if args.provider_name:
        os.environ["E2E_PROVIDER_NAME"] = args.provider_name
    if args.provider_id:
        os.environ["E2E_PROVIDER_ID"] = args.provider_id
    if args.bundled:
        os.environ["E2E_BUNDLED"] = "1"
    os.environ["E2E_ARTIFACTS"] = str(args.artifacts.resolve())

    wm_home = Path(tempfile.mkdtemp(prefix="e2e-wm-"))
    wm = start_window_manager(wm_home)
    try:
        import importlib
        module = importlib.import_module(args.module)  # after the environment is set
        loader = unittest.TestLoader()
        if args.tests:
            suite = loader.loadTestsFromNames(args.tests, module)
        else:
            suite = loader.loadTestsFromModule(module)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
    finally:
        if wm is not None and wm.poll() is None:
            wm.terminate()
            wm.wait(timeout=5)
        shutil.rmtree(wm_home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
