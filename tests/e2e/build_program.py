#!/usr/bin/env python3
"""Configures and builds the installer with its build settings pointing at the loopback stand-ins,
in a build directory of its own (never the release build). Used by the end-to-end tests (with
automation) and by scripts/demo.sh (without).

    build_program.py --build-dir DIR [--automation] [--provider-name NAME --provider-id ID] [--print-args]
"""
from __future__ import annotations

import argparse
import hashlib
import json
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"
TARGET = "codex-ccswitch-installer"


def standin_settings() -> dict[str, str]:
    config = json.loads((FIXTURES / "standins.json").read_text())
    host = config["host"]
    package = (FIXTURES / "cc-switch-fake.AppImage").read_bytes()
    return {
        "INSTALLER_API_ENDPOINT": f"http://{host}:{config['relay']}/v1",
        "INSTALLER_PROVIDER_HOMEPAGE": config["homepage"],
        "INSTALLER_CCSWITCH_REPO": config["repo"],
        "INSTALLER_GITHUB_API_BASE": f"http://{host}:{config['api']}",
        "INSTALLER_GITHUB_WEB_BASE": f"http://{host}:{config['web']}",
        "INSTALLER_GITHUB_MIRRORS": ";".join(f"http://{host}:{p}/" for p in config["mirrors"]),
        # The fallback release is served by the stand-in web host with the same package.
        "INSTALLER_CCSWITCH_FALLBACK_SHA256": hashlib.sha256(package).hexdigest(),
    }


def find_program(build_dir: Path) -> Path | None:
    """The built executable, wherever the host's build puts it inside the build directory."""
    for candidate in [build_dir / TARGET, build_dir / "src" / "host" / TARGET, *sorted(build_dir.rglob(TARGET))]:
        if candidate.is_file() and candidate.stat().st_mode & 0o111:
            return candidate
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--automation", action="store_true", help="build the WebDriver-enabled variant")
    parser.add_argument("--print-args", action="store_true", help="print the settings and stop")
    parser.add_argument("--jobs", default="2")
    parser.add_argument("--provider-name", help="INSTALLER_PROVIDER_NAME instead of the default")
    parser.add_argument("--provider-id", help="INSTALLER_PROVIDER_ID instead of the default")
    args = parser.parse_args()

    settings = standin_settings()
    settings["INSTALLER_AUTOMATION"] = "ON" if args.automation else "OFF"
    settings["INSTALLER_BUILD_TESTS"] = "OFF"
    if args.provider_name:
        settings["INSTALLER_PROVIDER_NAME"] = args.provider_name
    if args.provider_id:
        settings["INSTALLER_PROVIDER_ID"] = args.provider_id
    defines = [f"-D{k}={v}" for k, v in settings.items()]
    if args.print_args:
        print("\n".join(defines))
        return 0

    configure = ["cmake", "-S", str(REPO), "-B", str(args.build_dir), "-G", "Ninja", *defines]
    build = ["cmake", "--build", str(args.build_dir), f"-j{args.jobs}", "--target", TARGET]
    for cmd in (configure, build):
        if subprocess.run(cmd).returncode != 0:
            print(f"build_program: failed: {' '.join(cmd)}", file=sys.stderr)
            return 1
    program = find_program(args.build_dir)
    if program is None:
        print(f"build_program: no {TARGET} under {args.build_dir}", file=sys.stderr)
        return 1
    print(f"build_program: {program}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
