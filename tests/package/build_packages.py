#!/usr/bin/env python3
"""Makes the release with the release command, unsigned: a test release (the build settings' example
values) for another provider's name and identifier (packages.RELEASE_ARGS), in a build directory
of its own.

    build_packages.py --build-dir DIR --dist DIR

The packages land in DIR/packages (codex-ccswitch-installer_{version}~test-1_amd64.deb and
codex-ccswitch-installer-{version}-test-Linux.tar.gz), and the whole release (with the Windows .exe
where MinGW-w64 is there, and SHA256SUMS) in the dist folder, which release_test.py rebuilds.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from packages import RELEASE_ARGS, REPO  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--dist", required=True, type=Path)
    args = parser.parse_args()
    # No certificate: this release is the unsigned reference.
    env = {k: v for k, v in os.environ.items() if not k.startswith("RELEASE_SIGN_")}
    # The release variant is held to the same warnings as the test build.
    cmd = [str(REPO / "scripts/release.sh"), *RELEASE_ARGS, "--build-dir", str(args.build_dir),
           "--dist", str(args.dist), "-DINSTALLER_WERROR=ON"]
    done = subprocess.run(cmd, env=env, capture_output=True, text=True)
    print(done.stdout[-4000:], end="")
    print(done.stderr[-4000:], end="", file=sys.stderr)
    if done.returncode != 0:
        print(f"build_packages: failed: {' '.join(cmd)}", file=sys.stderr)
        return 1
    if "is not signed" not in done.stdout and "no Windows .exe" not in done.stdout:
        print("build_packages: the release command did not say that the .exe is unsigned", file=sys.stderr)
        return 1
    if "release: test release, not for customers: INSTALLER_API_ENDPOINT" not in done.stdout:
        print("build_packages: the test release did not name the example endpoint it carries", file=sys.stderr)
        return 1
    made = sorted(p.name for p in (args.build_dir / "packages").glob("*") if p.suffix in (".deb", ".gz"))
    print("build_packages: " + ", ".join(made))
    return 0 if any(m.endswith(".deb") for m in made) and any(m.endswith(".tar.gz") for m in made) else 1


if __name__ == "__main__":
    sys.exit(main())
