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


# The project's own releases are test releases (scripts/release.sh --test-release) for a provider
# other than the default one, so that every place that names the provider is seen to follow the
# settings: no "Brisel" anywhere in what they hold.
PROVIDER_NAME = "Nimbus Relay"
PROVIDER_ID = "nimbus"
RELEASE_ARGS = ["--test-release", f"-DINSTALLER_PROVIDER_NAME={PROVIDER_NAME}",
                f"-DINSTALLER_PROVIDER_ID={PROVIDER_ID}",
                f"-DINSTALLER_PROVIDER_HOMEPAGE=https://{PROVIDER_ID}.example",
                f"-DINSTALLER_API_ENDPOINT=https://api.{PROVIDER_ID}.example/v1"]


def release_version() -> str:
    """The version in a test release's file names."""
    return project_version() + "-test"


def deb_version() -> str:
    """A test release's Debian version, which sorts before the real release's."""
    return project_version() + "~test-1"


def find_packages(build_dir: Path) -> tuple[Path, Path]:
    packages = build_dir / "packages"
    debs = sorted(packages.glob(f"{APP}_*.deb"))
    tars = sorted(packages.glob(f"{APP}-*.tar.gz"))
    assert len(debs) == 1 and len(tars) == 1, f"expected one .deb and one .tar.gz in {packages}: {debs + tars}"
    return debs[0], tars[0]
