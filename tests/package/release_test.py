#!/usr/bin/env python3
"""The release command as a provider runs it, against the release that package.build_release made.

    release_test.py --reference-dist DIR --work DIR [--artifacts DIR]

The reference is scripts/release.sh's unsigned output from the working tree (build/release-dist), a
test release for another provider (packages.RELEASE_ARGS). Here the same tree is copied to another
folder and released once more, later, without the compiler cache, with a throwaway self-signed
certificate and a throwaway OpenPGP key made in a temporary GnuPG home:

- a wrong password or passphrase stops the command before it builds, with a clear text, and dist/
  stays as it was;
- a release (not a test release) with the example settings stops before it builds, naming every
  problem on a line of its own, and dist/ stays as it was;
- the password and the passphrase are in no output and on no command line of any process while the
  command runs;
- SHA256SUMS.asc verifies with the public key alone, and fails for a changed SHA256SUMS;
- the .exe's signature verifies against that certificate and not against another one of the same name,
  and covers the digest of the reference's unsigned .exe;
- the version resource and the manifest name the provider and its identifier, never Brisel, and the
  unsigned executable carries no link time;
- SHA256SUMS checks with sha256sum -c, and fails for a changed file;
- the unsigned .exe, the .deb and the .tar.gz are the reference's bytes; where not, the failure names
  the first difference (diffoscope where installed, else the offset, a hex dump and, for an archive,
  the first member that differs).
"""
from __future__ import annotations

import argparse
import atexit
import hashlib
import io
import os
import secrets
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
from pathlib import Path

from packages import APP, PROVIDER_ID, PROVIDER_NAME, RELEASE_ARGS, REPO, deb_version, project_version, release_version
from pe_file import manifest_resource, read_pe, read_version_info

PRODUCT = "Codex & CC-switch Installer"


def run(cmd: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def copy_tree(dest: Path) -> None:
    """The working tree as git sees it (committed, changed and new files; nothing ignored), plus the
    installed page packages (hard links) and the tools folder (a link)."""
    listed = subprocess.run(["git", "-C", str(REPO), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    for rel in filter(None, listed):
        src = REPO / rel
        if src.is_file():
            (dest / rel).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src, dest / rel)
    try:
        subprocess.run(["cp", "-al", str(REPO / "ui/node_modules"), str(dest / "ui/node_modules")], check=True)
    except subprocess.CalledProcessError:
        shutil.copytree(REPO / "ui/node_modules", dest / "ui/node_modules", symlinks=True)
    if (REPO / ".tools").exists():
        (dest / ".tools").symlink_to(REPO / ".tools")


def forget_gpg_home(home: Path) -> None:
    run(["gpgconf", "--homedir", str(home), "--kill", "all"])
    shutil.rmtree(home, ignore_errors=True)


def make_gpg_key(folder: Path, passphrase: str) -> tuple[Path, str]:
    """A throwaway OpenPGP signing key with a passphrase, in a GnuPG home of its own (short path: the
    agent's socket lives there); its home and fingerprint."""
    home = Path(tempfile.mkdtemp(prefix="gpg-", dir="/tmp"))
    home.chmod(0o700)
    made = run(["gpg", "--homedir", str(home), "--batch", "--pinentry-mode", "loopback", "--passphrase-fd", "0",
                "--quick-gen-key", f"{PROVIDER_NAME} release test <release@{PROVIDER_ID}.example>", "ed25519", "sign",
                "2d"], input=passphrase + "\n")
    atexit.register(forget_gpg_home, home)
    if made.returncode != 0:
        raise RuntimeError(f"gpg could not make a test key: {made.stderr}")
    # The agent would remember the passphrase: a wrong one must meet an agent that knows none.
    run(["gpgconf", "--homedir", str(home), "--kill", "all"])
    listing = run(["gpg", "--homedir", str(home), "--batch", "--with-colons", "--list-secret-keys"]).stdout
    fingerprint = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
    return home, fingerprint


def make_certificate(folder: Path, name: str, password: str) -> tuple[Path, Path]:
    """A self-signed code-signing certificate and its PKCS#12 file, made now and never kept."""
    key, cert, p12, pass_file = (folder / f"{name}.key", folder / f"{name}.pem", folder / f"{name}.p12",
                                 folder / f"{name}.pass")
    pass_file.write_text(password + "\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=Release Test Signer/O=Brisel test",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert), "-out", str(p12),
                    "-passout", f"file:{pass_file}"], check=True, capture_output=True)
    key.unlink()
    return cert, p12


class CommandLineWatch:
    """Reads every process's command line while it runs and keeps those that hold a secret."""

    def __init__(self, secret: bytes) -> None:
        self.secret, self.found, self.seen = secret, [], set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self) -> None:
        while not self._stop.is_set():
            for entry in os.scandir("/proc"):
                if not entry.name.isdigit():
                    continue
                try:
                    line = Path(entry.path, "cmdline").read_bytes()
                except OSError:
                    continue
                if line:
                    self.seen.add(line.split(b"\0")[0].rsplit(b"/", 1)[-1].decode(errors="replace"))
                if self.secret in line:
                    self.found.append(line.replace(b"\0", b" ").decode(errors="replace"))
            self._stop.wait(0.02)

    def __enter__(self) -> CommandLineWatch:
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()


def hexdump(data: bytes, start: int) -> str:
    lines = []
    for at in range(start, min(len(data), start + 64), 16):
        row = data[at:at + 16]
        lines.append(f"{at:08x}  {row.hex(' '):<47}  {''.join(chr(b) if 32 <= b < 127 else '.' for b in row)}")
    return "\n".join(lines) or "(end of file)"


def archive_members(data: bytes, name: str) -> list[tuple]:
    """Each member's name, mode, owner, time and content digest, for .tar.gz and for a .deb's tar parts."""
    if name.endswith(".deb"):
        members, at = [], 8
        while at + 60 <= len(data):
            header = data[at:at + 60]
            part, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
            body = data[at + 60:at + 60 + size]
            members.append((part, "ar mtime " + header[16:28].decode().strip(), hashlib.sha256(body).hexdigest()))
            if ".tar" in part:
                members += [(f"{part}:{m[0]}", *m[1:]) for m in archive_members(body, part)]
            at += 60 + size + (size & 1)
        return members
    out = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        for m in tar.getmembers():
            digest = hashlib.sha256(tar.extractfile(m).read()).hexdigest() if m.isfile() else ""
            out.append((m.name, f"mode {m.mode:o} owner {m.uid}:{m.gid} {m.uname}:{m.gname} mtime {m.mtime}", digest))
    return out


def first_difference(a: Path, b: Path) -> str:
    if shutil.which("diffoscope"):
        shown = run(["diffoscope", "--text", "-", "--max-report-size", "20000", str(a), str(b)], timeout=600)
        return shown.stdout[:8000]
    da, db = a.read_bytes(), b.read_bytes()
    at = next((i for i, (x, y) in enumerate(zip(da, db, strict=False)) if x != y), min(len(da), len(db)))
    text = [f"sizes {len(da)} and {len(db)} bytes; first difference at offset {at} (0x{at:x})",
            f"{a}:", hexdump(da, max(0, at - 16) & ~15), f"{b}:", hexdump(db, max(0, at - 16) & ~15)]
    if a.name.endswith((".deb", ".tar.gz")):
        ma, mb = archive_members(da, a.name), archive_members(db, b.name)
        for x, y in zip(ma, mb, strict=False):
            if x != y:
                text += ["first member that differs:", f"  {x}", f"  {y}"]
                break
        else:
            if len(ma) != len(mb):
                text.append(f"member counts {len(ma)} and {len(mb)}")
    return "\n".join(text)


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reference-dist", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--artifacts", type=Path)
    args = parser.parse_args()
    began = time.monotonic()
    problems: list[str] = []
    version = project_version()
    deb, tgz = f"{APP}_{deb_version()}_amd64.deb", f"{APP}-{release_version()}-Linux.tar.gz"
    exe = f"{APP}-{release_version()}-Windows.exe"
    windows = shutil.which("x86_64-w64-mingw32-g++-posix") is not None
    expected = sorted([deb, tgz, "SHA256SUMS", "README-customers.txt"] + ([exe] if windows else []))
    ref = args.reference_dist
    if sorted(p.name for p in ref.glob("*")) != expected:
        print(f"release_test: the reference release {ref} holds {sorted(p.name for p in ref.glob('*'))}, "
              f"expected {expected}")
        return 1

    shutil.rmtree(args.work, ignore_errors=True)
    tree, keys = args.work / "tree", args.work / "keys"
    keys.mkdir(parents=True)
    copy_tree(tree)
    password = "pw-" + secrets.token_urlsafe(18)
    cert, p12 = make_certificate(keys, "signer", password)
    other_cert, _ = make_certificate(keys, "stranger", "pw-" + secrets.token_urlsafe(18))
    wrong = keys / "wrong.pass"
    wrong.write_text("not-" + password + "\n")
    # The reference took its date from the commit, as the release command does.
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "-C", str(REPO), "log", "-1", "--format=%ct"]).stdout
    epoch = epoch.strip()
    passphrase = "pp-" + secrets.token_urlsafe(18)
    gnupg, fingerprint = make_gpg_key(keys, passphrase)
    (keys / "gpg.pass").write_text(passphrase + "\n")
    (keys / "gpg-wrong.pass").write_text("not-" + passphrase + "\n")
    plain = {k: v for k, v in os.environ.items() if not k.startswith(("RELEASE_SIGN_", "RELEASE_GPG_"))}
    env = {**plain, "SOURCE_DATE_EPOCH": epoch, "RELEASE_SIGN_PKCS12": str(p12), "CCACHE_DISABLE": "1",
           "RELEASE_GPG_KEY": fingerprint, "RELEASE_GPG_HOME": str(gnupg),
           "RELEASE_GPG_PASSPHRASE_FILE": str(keys / "gpg.pass")}
    release = [str(tree / "scripts/release.sh"), *RELEASE_ARGS]
    dist, build = tree / "dist", tree / "build-dist"

    # A wrong password: a clear text, nothing built, an earlier release left exactly as it was.
    dist.mkdir()
    (dist / "earlier-release.txt").write_text("an earlier release\n")
    started = time.monotonic()
    refused = run(release, env={**env, "RELEASE_SIGN_PASSWORD_FILE": str(wrong)}, timeout=120)
    said = refused.stdout + refused.stderr
    if refused.returncode == 0:
        problems.append("a wrong password did not stop the release")
    if "does not open RELEASE_SIGN_PKCS12" not in said or "nothing was written to" not in said:
        problems.append(f"a wrong password was not named clearly:\n{said}")
    if [p.name for p in dist.iterdir()] != ["earlier-release.txt"] or build.exists():
        problems.append(f"a wrong password still wrote: dist holds {sorted(p.name for p in dist.iterdir())}, "
                        f"build folder {'made' if build.exists() else 'absent'}")
    if password in said or wrong.read_text().strip() in said:
        problems.append("a password appeared in the refused release's output")
    print(f"wrong password refused in {time.monotonic() - started:.1f} s: {refused.stderr.strip().splitlines()[:1]}")

    # A wrong OpenPGP passphrase: the same.
    refused = run(release, env={**env, "RELEASE_SIGN_PASSWORD_FILE": str(keys / "signer.pass"),
                                "RELEASE_GPG_PASSPHRASE_FILE": str(keys / "gpg-wrong.pass")}, timeout=120)
    said = refused.stdout + refused.stderr
    if refused.returncode == 0 or "cannot sign: the passphrase" not in said or "nothing was written to" not in said:
        problems.append(f"a wrong OpenPGP passphrase was not refused clearly:\n{said}")
    if [p.name for p in dist.iterdir()] != ["earlier-release.txt"] or build.exists():
        problems.append("a wrong OpenPGP passphrase still wrote something")
    if passphrase in said:
        problems.append("the OpenPGP passphrase appeared in the refused release's output")

    # A release for customers with the example settings: refused before anything is built, every
    # problem named on its own line.
    started = time.monotonic()
    refused = run([str(tree / "scripts/release.sh")], env={**plain, "SOURCE_DATE_EPOCH": epoch}, timeout=900)
    said = refused.stdout + refused.stderr
    named = [line for line in said.splitlines() if line.startswith("release: refused: ")]
    wanted = ["INSTALLER_API_ENDPOINT", "INSTALLER_PROVIDER_HOMEPAGE", "INSTALLER_CCSWITCH_FALLBACK_SHA256",
              "INSTALLER_PACKAGE_MAINTAINER"] + (["INSTALLER_WINDOWS_CCSWITCH_FALLBACK_SHA256"] if windows else [])
    if refused.returncode == 0:
        problems.append("a release with the example settings was not refused")
    if sorted(line.split()[2] for line in named) != sorted(wanted) or "nothing was written to" not in said:
        problems.append(f"the example settings' problems were not each named on a line ({wanted}):\n{said[-3000:]}")
    if [p.name for p in dist.iterdir()] != ["earlier-release.txt"] or (build / "packages").exists():
        problems.append(f"a refused release still wrote: dist holds {sorted(p.name for p in dist.iterdir())}")
    print(f"example settings refused in {time.monotonic() - started:.1f} s:\n  " + "\n  ".join(named))

    # The signed release, built from scratch in this folder.
    started = time.monotonic()
    log = args.work / "release.log"
    with CommandLineWatch(password.encode()) as watch, CommandLineWatch(passphrase.encode()) as gpg_watch, \
            log.open("w") as out:
        done = subprocess.run(release, env={**env, "RELEASE_SIGN_PASSWORD_FILE": str(keys / "signer.pass")},
                              stdout=out, stderr=subprocess.STDOUT, timeout=2400)
    said = log.read_text(errors="replace")
    if args.artifacts:
        args.artifacts.mkdir(parents=True, exist_ok=True)
        shutil.copy(log, args.artifacts / "release.log")
    print(f"signed release built in {time.monotonic() - started:.1f} s (rc {done.returncode}); "
          f"{len(watch.seen)} programs seen while it ran")
    if done.returncode != 0:
        print(said[-6000:])
        print("release_test: the release command failed")
        return 1
    if password in said or passphrase in said:
        problems.append("the password or the passphrase appeared in the release command's output")
    if watch.found or gpg_watch.found:
        problems.append("a secret was on a command line: " + "; ".join(watch.found + gpg_watch.found))
    got = sorted(p.name for p in dist.iterdir())
    if got != sorted(expected + ["SHA256SUMS.asc"]):
        problems.append(f"dist holds {got}, expected {expected} (and nothing of the earlier release)")

    sums = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=dist)
    if sums.returncode != 0 or sums.stdout.count(": OK") != len(expected) - 1:
        problems.append(f"sha256sum -c failed in {dist}:\n{sums.stdout}{sums.stderr}")
    tampered = args.work / "tampered"
    shutil.copytree(dist, tampered)
    body = bytearray((tampered / tgz).read_bytes())
    body[len(body) // 2] ^= 0x01
    (tampered / tgz).write_bytes(bytes(body))
    if run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=tampered).returncode == 0:
        problems.append("sha256sum -c accepted a changed .tar.gz")

    # The signature as a customer checks it: with the provider's public key and nothing else.
    if f"signed SHA256SUMS with {fingerprint}" not in said:
        problems.append("the release command did not report the signed SHA256SUMS")
    customer = Path(tempfile.mkdtemp(prefix="gpg-customer-", dir="/tmp"))
    try:
        public = run(["gpg", "--homedir", str(gnupg), "--batch", "--armor", "--export", fingerprint]).stdout
        run(["gpg", "--homedir", str(customer), "--batch", "--import"], input=public)
        verify = ["gpg", "--homedir", str(customer), "--batch", "--status-fd", "1", "--verify", "SHA256SUMS.asc",
                  "SHA256SUMS"]
        good = run(verify, cwd=dist)
        if good.returncode != 0 or f"VALIDSIG {fingerprint}" not in good.stdout:
            problems.append(f"SHA256SUMS.asc does not verify with the public key:\n{good.stdout}{good.stderr}")
        sums_text = (tampered / "SHA256SUMS").read_text()
        (tampered / "SHA256SUMS").write_text(sums_text.replace(sha256(dist / tgz), sha256(tampered / tgz)))
        bad = run(verify, cwd=tampered)
        if bad.returncode == 0 or "BADSIG" not in bad.stdout:
            problems.append(f"SHA256SUMS.asc verified a changed SHA256SUMS:\n{bad.stdout}{bad.stderr}")
    finally:
        forget_gpg_home(customer)

    if windows:
        if f"signed {exe} as" not in said or "the signature verifies" not in said:
            problems.append("the release command did not report the signed and verified .exe")
        verified = run(["osslsigncode", "verify", "-in", str(dist / exe), "-CAfile", str(cert)])
        if verified.returncode != 0 or "Signature verification: ok" not in verified.stdout:
            problems.append(f"the .exe's signature does not verify against the test certificate:\n{verified.stdout}"
                            f"{verified.stderr}")
        if run(["osslsigncode", "verify", "-in", str(dist / exe), "-CAfile", str(other_cert)]).returncode == 0:
            problems.append("the .exe's signature verifies against a different certificate of the same name")
        try:
            info = read_version_info(dist / exe)
            cache = (build / "CMakeCache.txt").read_text()
            provider = next(line.split("=", 1)[1] for line in cache.splitlines()
                            if line.startswith("INSTALLER_PROVIDER_NAME:"))
            if provider != PROVIDER_NAME:
                problems.append(f"the release was built for {provider!r}, not for {PROVIDER_NAME!r}")
            want = {"CompanyName": PROVIDER_NAME, "ProductName": PRODUCT, "FileDescription": PRODUCT,
                    "FileVersion": version, "ProductVersion": version, "OriginalFilename": exe}
            wrong_fields = {k: (info.strings.get(k), v) for k, v in want.items() if info.strings.get(k) != v}
            numbers = tuple(int(x) for x in version.split(".")) + (0,)
            if wrong_fields or info.file_version != numbers or info.product_version != numbers:
                problems.append(f"version resource: {wrong_fields} (read, wanted); numbers {info.file_version} "
                                f"{info.product_version}, wanted {numbers}")
            print(f"version resource: {info.strings}")
            if any("brisel" in v.lower() for v in info.strings.values()):
                problems.append(f"the version resource names Brisel: {info.strings}")
            manifest = manifest_resource(read_pe(dist / exe)).decode()
            identity = f'<assemblyIdentity type="win32" name="com.{PROVIDER_ID}.installer"'
            if identity not in manifest or "brisel" in manifest.lower():
                problems.append(f"the manifest's identity is not com.{PROVIDER_ID}.installer:\n{manifest[:400]}")
            stamp = read_pe(build / f"{APP}.exe").time_date_stamp
            if stamp != 0:
                problems.append(f"the unsigned executable carries a link time: {stamp}")
        except (ValueError, OSError, StopIteration) as e:
            problems.append(f"the .exe's version resource cannot be read: {e}")
        # What the signature covers is the unsigned executable of the other build: an auditor's check.
        covered = [args.work / "signed.der", args.work / "reference.der"]
        for source, der in zip((dist / exe, ref / exe), covered, strict=True):
            run(["osslsigncode", "extract-data", "-h", "sha256", "-in", str(source), "-out", str(der)])
        if not covered[0].is_file() or not covered[1].is_file() or covered[0].read_bytes() != covered[1].read_bytes():
            problems.append("the signed .exe's Authenticode digest is not that of the reference's unsigned .exe")
        unsigned = run(["osslsigncode", "verify", "-in", str(ref / exe), "-CAfile", str(cert)])
        if unsigned.returncode == 0:
            problems.append("the reference release's .exe, built without a certificate, carries a signature")
    else:
        print("no MinGW-w64 compiler: the .exe, its signature and its version resource are not checked here")

    # Two builds, two folders, two times: the same bytes (the .exe before it was signed).
    pairs = [(ref / deb, dist / deb), (ref / tgz, dist / tgz)]
    if windows:
        pairs.append((ref / exe, build / f"{APP}.exe"))
    for a, b in pairs:
        print(f"{a.name}: {a.stat().st_size} bytes, sha256 {sha256(a)} (reference), {sha256(b)} (rebuild)")
        if a.read_bytes() != b.read_bytes():
            problems.append(f"{a.name} differs between the two builds ({a} and {b}):\n{first_difference(a, b)}")
    if windows:
        print(f"{exe} signed: {(dist / exe).stat().st_size} bytes, sha256 {sha256(dist / exe)}")

    for p in problems:
        print("FAIL " + p.replace("\n", "\n     "))
    print(f"total {time.monotonic() - began:.1f} s")
    if not problems:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
