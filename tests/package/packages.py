"""Shared pieces of the package tests: where the packages are and the project's version."""
from __future__ import annotations

import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
APP = "codex-ccswitch-installer"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
WINDOW_TITLE = "Codex & CC-switch 安装程序"

# The image readers the package tests use live with the other real-window helpers.
sys.path.insert(0, str(REPO / "tests" / "support"))


def project_version() -> str:
    m = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", (REPO / "CMakeLists.txt").read_text())
    assert m, "no VERSION in the top-level project() call"
    return m.group(1)


def find_packages(build_dir: Path) -> tuple[Path, Path]:
    packages = build_dir / "packages"
    debs = sorted(packages.glob(f"{APP}_*.deb"))
    tars = sorted(packages.glob(f"{APP}-*.tar.gz"))
    assert len(debs) == 1 and len(tars) == 1, f"expected one .deb and one .tar.gz in {packages}: {debs + tars}"
    return debs[0], tars[0]
