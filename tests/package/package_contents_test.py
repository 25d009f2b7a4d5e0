#!/usr/bin/env python3
"""Checks the release packages without installing them: the .deb's fields, files and desktop entry,
its Depends against dpkg-shlibdeps run here on its own executable, what apt installs with it on a
system that has nothing, the provider's name wherever the package names it, the hardening of the
executable, lintian, and the .tar.gz.

    package_contents_test.py --build-dir DIR [--artifacts DIR]
"""
from __future__ import annotations

import argparse
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from packages import (APP, ICON_SIZES, PROVIDER_NAME, deb_version, find_packages, project_version,  # noqa: E402
                      release_version)
from images import png_size  # noqa: E402

BUILD_DIR: Path
ARTIFACTS: Path


def run(*cmd: str, cwd: Path | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)


def split_depends(line: str) -> list[str]:
    return sorted(part.strip() for part in line.split(",") if part.strip())


class Deb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb, cls.tar = find_packages(BUILD_DIR)
        cls.root = Path(tempfile.mkdtemp(prefix="deb-contents-"))
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)
        cls.listing = run("dpkg-deb", "-c", str(cls.deb)).stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name: str) -> str:
        out = run("dpkg-deb", "-f", str(self.deb), name)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.strip()

    def test_fields_carry_the_projects_version(self):
        self.assertEqual(self.field("Package"), APP)
        self.assertEqual(self.field("Version"), deb_version())
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@\s]+@[^@\s]+>$")
        self.assertEqual(self.deb.name, f"{APP}_{deb_version()}_amd64.deb")

    def test_depends_are_what_dpkg_shlibdeps_finds_in_the_executable(self):
        depends = split_depends(self.field("Depends"))
        names = {d.split()[0] for d in depends}
        # Without these the program dies in the dynamic loader before main.
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libssl3", "libc6"):
            self.assertIn(needed, names)
        work = Path(tempfile.mkdtemp(prefix="shlibdeps-"))
        try:
            (work / "debian").mkdir()
            (work / "debian" / "control").write_text(f"Source: {APP}\n\nPackage: {APP}\nArchitecture: any\n")
            shutil.copy(self.root / "usr/bin" / APP, work / APP)
            out = run("dpkg-shlibdeps", "-O", APP, cwd=work)
            self.assertEqual(out.returncode, 0, out.stderr)
            found = re.search(r"^shlibs:Depends=(.*)$", out.stdout, re.M)
            self.assertIsNotNone(found, out.stdout)
            # and the desktop programs the installation calls
            self.assertEqual(depends, split_depends(found.group(1) + ", xdg-utils"))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_apt_brings_the_desktop_programs_to_a_system_that_has_nothing(self):
        # apt's own answer for a system on which no package is installed (an empty dpkg status):
        # what installing the .deb there brings, Recommends included as apt installs them.
        work = Path(tempfile.mkdtemp(prefix="apt-clean-"))
        try:
            (work / "status").write_text("")
            out = run("apt-get", "-s", "-o", f"Dir::State::status={work / 'status'}", "-o", "Debug::NoLocking=1",
                      "-o", "APT::Install-Recommends=true", "install", f"./{self.deb.name}", cwd=self.deb.parent)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            brought = set(re.findall(r"(?m)^Inst (\S+)", out.stdout))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertIn(APP, brought)
        # xdg-open and xdg-mime, update-desktop-database, the AppImage runtime's FUSE library
        for needed in ("xdg-utils", "desktop-file-utils", "libfuse2", "libwebkit2gtk-4.1-0"):
            self.assertIn(needed, brought)
        self.assertEqual(self.field("Recommends"), "glib-networking, desktop-file-utils, libfuse2 | libfuse2t64")

    def test_every_text_names_the_provider_it_was_built_for(self):
        with gzip.open(self.root / f"usr/share/man/man1/{APP}.1.gz", "rt") as man:
            texts = {
                "desktop entry": (self.root / f"usr/share/applications/{APP}.desktop").read_text(),
                "man page": man.read(),
                "control file": run("dpkg-deb", "-f", str(self.deb)).stdout,
                "copyright": (self.root / f"usr/share/doc/{APP}/copyright").read_text(),
            }
        for where, text in texts.items():
            with self.subTest(where):
                self.assertNotIn("brisel", text.lower())
                self.assertIn(PROVIDER_NAME, text)
        self.assertIn(f"Comment=Installs CC-switch and imports the {PROVIDER_NAME} relay into it\n",
                      texts["desktop entry"])
        self.assertIn(f"Comment[zh_CN]=安装 CC-switch 并导入 {PROVIDER_NAME} 中转服务\n", texts["desktop entry"])
        self.assertIn(f"install CC-switch and set it up for the {PROVIDER_NAME} relay", texts["man page"])
        self.assertIn(f"checks your {PROVIDER_NAME} API key", texts["man page"])
        self.assertIn(f"\nDescription: installer wizard for CC-switch with the {PROVIDER_NAME} relay\n",
                      texts["control file"])

    def test_executable_carries_the_distributions_hardening(self):
        exe = str(self.root / "usr/bin" / APP)
        header = run("readelf", "-h", "-W", exe).stdout
        segments = run("readelf", "-l", "-W", exe).stdout
        dynamic = run("readelf", "-d", "-W", exe).stdout
        symbols = run("readelf", "--dyn-syms", "-W", exe).stdout
        self.assertRegex(header, r"Type:\s+DYN", "position-independent executable")
        self.assertIn("GNU_RELRO", segments)
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b", "immediate binding (full RELRO)")
        self.assertIn("__stack_chk_fail", symbols, "stack protector")
        self.assertRegex(symbols, r"__\w+_chk@", "fortified functions")
        self.assertNotRegex(segments, r"GNU_STACK.*RWE", "executable stack")

    def test_files_and_their_places(self):
        exe = self.root / "usr/bin" / APP
        self.assertTrue(exe.is_file())
        self.assertEqual(exe.stat().st_mode & 0o777, 0o755)
        self.assertRegex(self.listing, rf"-rwxr-xr-x root/root .* \./usr/bin/{APP}\n")
        for line in self.listing.splitlines():
            self.assertIn(" root/root ", line, "every file belongs to root")
            if line.startswith("d"):
                self.assertTrue(line.startswith("drwxr-xr-x"), line)
        for size in ICON_SIZES:
            icon = self.root / f"usr/share/icons/hicolor/{size}x{size}/apps/{APP}.png"
            self.assertTrue(icon.is_file(), icon)
            self.assertEqual(png_size(icon.read_bytes()), (size, size), icon)
        self.assertTrue((self.root / f"usr/share/man/man1/{APP}.1.gz").is_file())
        self.assertTrue((self.root / f"usr/share/doc/{APP}/copyright").is_file())
        self.assertTrue((self.root / f"usr/share/doc/{APP}/changelog.Debian.gz").is_file())
        self.assertFalse((self.root / "README.txt").exists(), "the archive's text stays out of the .deb")

    def test_desktop_entry_is_valid_and_points_at_the_package(self):
        entry = self.root / f"usr/share/applications/{APP}.desktop"
        out = run("desktop-file-validate", str(entry))
        self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""))
        text = entry.read_text()
        self.assertRegex(text, rf"(?m)^Exec={APP}$")
        self.assertRegex(text, rf"(?m)^Icon={APP}$")
        self.assertRegex(text, r"(?m)^Name\[zh_CN\]=Codex & CC-switch 安装程序$")

    def test_executable_is_the_release_variant(self):
        symbols = run("readelf", "--dyn-syms", "-W", str(self.root / "usr/bin" / APP)).stdout
        self.assertIn("gtk_init_with_args", symbols)  # the listing is the executable's imports
        self.assertNotIn("webkit_web_context_set_automation_allowed", symbols)
        self.assertNotIn(".debug_info", run("readelf", "-S", "-W", str(self.root / "usr/bin" / APP)).stdout)

    def test_lintian_reports_no_errors(self):
        out = run("lintian", "--no-tag-display-limit", "--display-info", "--info", str(self.deb))
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        (ARTIFACTS / "lintian.txt").write_text(out.stdout + out.stderr)
        print(f"\nlintian {self.deb.name}:\n{out.stdout or '(no tags)'}", file=sys.stderr)
        errors = [line for line in out.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])
        hardening = [line for line in out.stdout.splitlines() if re.match(r"[EWIP]: .*\bhardening-", line)]
        self.assertEqual(hardening, [])
        # The provider's name, longer than the default's, keeps the description within 80 columns.
        self.assertNotIn("extended-description-line-too-long", out.stdout)
        self.assertNotIn("lintian: fatal", out.stderr)


class Archive(unittest.TestCase):
    def test_archive_holds_program_icon_entry_and_what_it_needs(self):
        deb, tar = find_packages(BUILD_DIR)
        top = f"{APP}-{release_version()}-Linux"
        self.assertEqual(tar.name, top + ".tar.gz")
        with tarfile.open(tar) as t:
            members = {m.name: m for m in t.getmembers()}
            exe = members.get(f"{top}/bin/{APP}")
            self.assertIsNotNone(exe, sorted(members))
            self.assertEqual(exe.mode & 0o777, 0o755)
            for size in ICON_SIZES:
                self.assertIn(f"{top}/share/icons/hicolor/{size}x{size}/apps/{APP}.png", members)
            self.assertIn(f"{top}/share/applications/{APP}.desktop", members)
            readme = t.extractfile(f"{top}/README.txt").read().decode()
            archive_exe = t.extractfile(exe).read()
            self.assertFalse(any("/doc/" in name for name in members), "Debian's files stay in the .deb")
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libssl3", project_version()):
            self.assertIn(needed, readme)
        root = Path(tempfile.mkdtemp(prefix="deb-exe-"))
        try:
            subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
            self.assertEqual(hashlib.sha256(archive_exe).hexdigest(),
                             hashlib.sha256((root / "usr/bin" / APP).read_bytes()).hexdigest(),
                             "both packages carry the same executable")
        finally:
            shutil.rmtree(root, ignore_errors=True)


def main() -> int:
    global BUILD_DIR, ARTIFACTS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--artifacts", type=Path)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    BUILD_DIR = args.build_dir.resolve()
    ARTIFACTS = (args.artifacts or BUILD_DIR / "artifacts").resolve()
    missing = [t for t in ("dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "readelf")
               if shutil.which(t) is None]
    if missing:
        print(f"package_contents_test: missing {', '.join(missing)} (scripts/install-deps.sh installs them)",
              file=sys.stderr)
        return 1
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(args.tests, module) if args.tests else loader.loadTestsFromModule(module)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    os.environ.setdefault("LC_ALL", "C.UTF-8")
    sys.exit(main())
