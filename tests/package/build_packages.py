#!/usr/bin/env python3
"""Configures the release variant (no automation, the build settings' own values) in a build
directory of its own and makes its packages there with CPack.

    build_packages.py --build-dir DIR

The packages land in DIR/packages: codex-ccswitch-installer_{version}-1_amd64.deb and
codex-ccswitch-installer-{version}-Linux.tar.gz.
"""
from __future__ import annotations

import argparse
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--jobs", default="2")
    args = parser.parse_args()
    packages = args.build_dir / "packages"
    # Old packages must not stand in for new ones.
    for old in packages.glob("*") if packages.is_dir() else []:
        old.unlink()
    configure = ["cmake", "-S", str(REPO), "-B", str(args.build_dir), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DINSTALLER_BUILD_TESTS=OFF", "-DINSTALLER_AUTOMATION=OFF",
                 # The release variant is held to the same warnings as the test build.
                 "-DINSTALLER_WERROR=ON"]
    build = ["cmake", "--build", str(args.build_dir), f"-j{args.jobs}", "--target", "package"]
    for cmd in (configure, build):
        if subprocess.run(cmd).returncode != 0:
            print(f"build_packages: failed: {' '.join(cmd)}", file=sys.stderr)
            return 1
    made = sorted(p.name for p in packages.glob("*") if p.suffix in (".deb", ".gz"))
    print("build_packages: " + ", ".join(made))
    return 0 if any(m.endswith(".deb") for m in made) and any(m.endswith(".tar.gz") for m in made) else 1


if __name__ == "__main__":
    sys.exit(main())
