"""The one cross build that every Windows test uses (build/windows-engine).

The engine runs and the window runs share it, so the engine is compiled once. The settings are the
window's: its automation variant with the stand-in relay's address compiled in; the engine's run
driver takes its own settings at run time and ignores the compiled ones.
"""

from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

# The stand-in relay of the window runs listens here; the build compiles the address in.
RELAY_PORT = 29301


def build_targets(source: Path, build_dir: Path, targets: list[str], defines: tuple[str, ...] = ()) -> Path:
    out = build_dir / "windows-engine"
    configure = ["cmake", "-S", str(source), "-B", str(out), "-G", "Ninja",
                 f"-DCMAKE_TOOLCHAIN_FILE={source / 'cmake/mingw-w64-x86_64.cmake'}", "-DCMAKE_BUILD_TYPE=MinSizeRel",
                 "-DINSTALLER_WERROR=ON", "-DINSTALLER_AUTOMATION=ON",
                 f"-DINSTALLER_API_ENDPOINT=http://127.0.0.1:{RELAY_PORT}/v1", *defines]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(out), "--target", *targets], check=True)
    return out


def report_case(name: str, started: float, problems: list[str], failed: list[str]) -> None:
    """Prints one case's outcome and how long it took; a failed case's name goes into `failed`."""
    print(f"{'ok  ' if not problems else 'FAIL'} {name} ({time.monotonic() - started:.1f} s)", flush=True)
    for p in problems:
        print("     " + p.replace("\n", "\n     "))
    if problems:
        failed.append(name)


def finish(began: float, failed: list[str]) -> int:
    """The closing lines of a set of cases, and the exit status."""
    print(f"total {time.monotonic() - began:.1f} s")
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0
