#!/usr/bin/env python3
"""One download through Debian's nginx over TLS and HTTP/2, with real certificates and host names.

The test runs in namespaces of its own (unshare: a private loopback network and a private mount
table), so that nginx listens on port 443 of 127.0.0.x without meeting anyone else's tests, and the
names and the trust it needs are bind-mounted over /etc/hosts and the system's CA bundle for this
process tree alone. A throwaway CA is made with openssl at run time. The sources, in order:

    untrusted.test   a certificate from a CA nobody trusts
    wrong-name.test  a trusted certificate for another host
    mirror-a.test    good
    mirror-b.test    good
    github.test      good (the direct address; the release lookup goes to api.test)

tls_download_probe (tests/installer/tls_download_probe.cpp) makes the lookup and the download as the
CC-switch step does, then two requests at once to mirror-a.test. The download must bring the right
bytes from a good source, the two bad ones must fail with the race's own lines before any request
reaches them, and nginx's access log ($connection, $ssl_session_reused) must show that each host had
one full handshake at most, that requests shared connections, and that a second connection to
mirror-a.test resumed its TLS session.

    real_tls_mirrors.py --probe PATH/tls_download_probe

Prints the figures per host; exit status 1 when a check fails.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HOSTS = {
    "api.test": "127.0.0.2",
    "github.test": "127.0.0.3",
    "mirror-a.test": "127.0.0.4",
    "mirror-b.test": "127.0.0.5",
    "untrusted.test": "127.0.0.6",
    "wrong-name.test": "127.0.0.7",
}
BAD = ("untrusted.test", "wrong-name.test")
REPO = "owner/cc-switch"
NAME = "CC-Switch-v9.9.9-Linux-x86_64.AppImage"
DOWNLOAD_PATH = f"/{REPO}/releases/download/v9.9.9/{NAME}"
SIZE = 3 * 1024 * 1024
BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
LOG_FORMAT = "$server_name $connection $ssl_session_reused $server_protocol $status $body_bytes_sent"


def run(*args: str | Path) -> None:
    subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def certificates(d: Path) -> None:
    """A trusted CA, a certificate for each host from it, one for untrusted.test from a CA of its own,
    and one for wrong-name.test that names another host."""
    for ca in ("ca", "stranger"):
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", d / f"{ca}.key", "-out", d / f"{ca}.pem", "-days", "2", "-subj", f"/CN=Throwaway {ca} CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for host in HOSTS:
        ca = "stranger" if host == "untrusted.test" else "ca"
        named = "elsewhere.test" if host == "wrong-name.test" else host
        (d / f"{host}.ext").write_text(
            f"subjectAltName=DNS:{named}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", d / f"{host}.key", "-out", d / f"{host}.csr", "-subj", f"/CN={named}")
        run("openssl", "x509", "-req", "-in", d / f"{host}.csr", "-CA", d / f"{ca}.pem", "-CAkey", d / f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-out", d / f"{host}.pem", "-extfile", d / f"{host}.ext")


def nginx_conf(d: Path) -> str:
    temp = "".join(f"  {kind}_temp_path {d}/tmp/{kind};\n" for kind in ("client_body", "proxy", "fastcgi", "uwsgi",
                                                                         "scgi"))
    servers = ""
    for host, address in HOSTS.items():
        where = "location = /repos/owner/cc-switch/releases/latest { default_type application/json; " \
                "try_files /release.json =404; }" if host == "api.test" else "location / { try_files /package =404; }"
        servers += (f"  server {{\n    listen {address}:443 ssl http2;\n    server_name {host};\n"
                    f"    ssl_certificate {d}/{host}.pem;\n    ssl_certificate_key {d}/{host}.key;\n"
                    f"    root {d}/www;\n    {where}\n  }}\n")
    # One process, as whoever "root" is in this namespace (in a user namespace of our own no other user
    # exists to hand its temporary directories to).
    return (f"daemon off;\nmaster_process off;\nuser root root;\npid {d}/nginx.pid;\nerror_log {d}/error.log info;\n"
            "events { worker_connections 64; }\n"
            f"http {{\n  log_format tls '{LOG_FORMAT}';\n  access_log {d}/access.log tls;\n{temp}"
            "  default_type application/octet-stream;\n  ssl_protocols TLSv1.2 TLSv1.3;\n"
            f"{servers}}}\n")


def wait_for_nginx(nginx: subprocess.Popen[bytes], d: Path) -> None:
    until = time.monotonic() + 20
    while time.monotonic() < until:
        if nginx.poll() is not None:
            sys.exit(f"nginx ended at once: {(d / 'error.log').read_text(errors='replace')}")
        try:
            for address in HOSTS.values():
                socket.create_connection((address, 443), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("nginx did not come up")


def inside(probe: Path) -> int:
    run("ip", "link", "set", "lo", "up")
    d = Path(tempfile.mkdtemp(prefix="real-tls-"))
    try:
        return check(probe, d)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def check(probe: Path, d: Path) -> int:
    certificates(d)
    (d / "www").mkdir()
    (d / "tmp").mkdir()
    package = os.urandom(SIZE)
    digest = hashlib.sha256(package).hexdigest()
    (d / "www" / "package").write_bytes(package)
    asset = {"name": NAME, "browser_download_url": f"https://github.test{DOWNLOAD_PATH}",
             "digest": f"sha256:{digest}", "size": SIZE}
    (d / "www" / "release.json").write_text(json.dumps({"tag_name": "v9.9.9", "assets": [asset]}))
    (d / "hosts").write_text("127.0.0.1 localhost\n" + "".join(f"{a} {h}\n" for h, a in HOSTS.items()))
    (d / "bundle.pem").write_text((d / "ca.pem").read_text())
    # This mount table is ours alone: the system keeps its own names and trust.
    run("mount", "--bind", d / "hosts", "/etc/hosts")
    run("mount", "--bind", d / "bundle.pem", BUNDLE)
    (d / "nginx.conf").write_text(nginx_conf(d))
    nginx = subprocess.Popen(["nginx", "-p", str(d), "-c", str(d / "nginx.conf"), "-e", str(d / "error.log")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_for_nginx(nginx, d)
        settings = {"api": "https://api.test", "web": "https://github.test", "repo": REPO,
                    "mirrors": ["https://untrusted.test/", "https://wrong-name.test/", "https://mirror-a.test/",
                                "https://mirror-b.test/"],
                    "both": f"https://mirror-a.test/https://github.test{DOWNLOAD_PATH}"}
        (d / "settings.json").write_text(json.dumps(settings))
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        probe_run = subprocess.run([str(probe), str(d / "settings.json"), str(d / "download")], env=env,
                                   capture_output=True, text=True, timeout=120)
    finally:
        nginx.terminate()
        nginx.wait(timeout=20)
    return judge(probe_run, d, package)


def judge(probe_run: subprocess.CompletedProcess[str], d: Path, package: bytes) -> int:
    records = [json.loads(line) for line in probe_run.stdout.splitlines() if line.startswith("{")]
    lines = [r["line"] for r in records if "line" in r]
    failures = []

    def expect(ok: bool, what: str) -> None:
        if not ok:
            failures.append(what)

    expect(probe_run.returncode == 0 and any(r.get("result") for r in records),
           f"the download failed: {probe_run.stdout}{probe_run.stderr}")
    expect((d / "download").exists() and (d / "download").read_bytes() == package, "the file is not the package")
    for host in BAD:
        expect(f"源 {host} 失败，换下一个…" in lines, f"no failure line for {host}")
    expect(any(r.get("both") == [True, True] for r in records), "the two requests at once did not both succeed")

    # host -> connection -> [reused flags of its requests]
    seen: dict[str, dict[str, list[str]]] = {}
    for entry in (d / "access.log").read_text().splitlines():
        host, connection, reused, protocol, _status, _sent = entry.split()
        seen.setdefault(host, {}).setdefault(connection, []).append(reused)
        expect(protocol == "HTTP/2.0", f"{host} was asked over {protocol}")
    for host in BAD:
        expect(host not in seen, f"{host} was asked for something: {seen.get(host)}")
    print("host: requests / connections / full handshakes / resumed")
    for host, connections in sorted(seen.items()):
        requests = sum(len(r) for r in connections.values())
        full = sum(1 for r in connections.values() if r[0] == ".")
        resumed = len(connections) - full
        print(f"  {host}: {requests} / {len(connections)} / {full} / {resumed}")
        expect(full <= 1, f"{host}: {full} full handshakes; a second connection must resume the first one's session")
    a = seen.get("mirror-a.test", {})
    expect(len(a) >= 2 and sum(len(r) for r in a.values()) > len(a),
           f"mirror-a.test: requests did not share connections, or no second connection was opened: {a}")
    expect(len(seen.get("api.test", {})) == 1, "the lookup took more than one connection")
    if failures:
        print("\n".join(["FAILED:", *failures, "lines:", *lines]), file=sys.stderr)
        return 1
    print("ok: the right bytes from a good source; untrusted.test and wrong-name.test never asked")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", type=Path, required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args.probe.resolve())
    for tool in ("nginx", "openssl", "unshare", "mount", "ip"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            sys.exit(f"{tool} is missing: scripts/install-deps.sh installs it")
    # Root gets the namespaces as they are; anyone else gets them inside a user namespace of its own.
    own = [] if os.geteuid() == 0 else ["--map-root-user"]
    command = ["unshare", "--mount", "--net", *own, sys.executable, str(Path(__file__).resolve()), "--inside",
               "--probe", str(args.probe.resolve())]
    env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
