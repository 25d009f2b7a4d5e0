#!/usr/bin/env python3
"""Whole installation runs of the Windows engine under Wine.

Builds the Windows engine and its console driver (cmake/mingw-w64-x86_64.cmake), a small CC-switch
package with wixl, and a private WINEPREFIX inside the build folder; starts loopback stand-ins (a
relay, the GitHub API and web hosts, four mirrors) and runs one case after another, each checking the
exact records, the files and the programs started (fake winget, reg, rundll32 and ccswitch:// handler
log their calls). Ends with `wineserver -k` for its own prefix. Exit 77 (skipped) where Wine is missing.

    wine_runs.py --source-dir DIR --build-dir DIR [--build-only] [CASE ...]

With --build-only it only builds the Windows engine and driver (skipped, 77, without the MinGW-w64
compiler): the check that the Windows build compiles and links, which needs no Wine.
"""
from __future__ import annotations

import argparse
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

from windows_build import build_targets, finish, report_case

REPO = "owner/cc-switch"
VERSION = "v9.9.9"
FALLBACK = "v3.16.2"
MSI_NAME = f"CC-Switch-{VERSION}-Windows.msi"
FALLBACK_MSI = f"CC-Switch-{FALLBACK}-Windows.msi"
STORE_HOST = "apps.store.example"
HOMEPAGE = "https://brisel.example"
API_KEY = "sk-测试 key+/="
ENDPOINT = "https://relay.example/v1"
RELAY_KEY = "sk-brisel-redirect-2026"
# The product's pauses before and between the import links, kept in the case that measures them; the
# other cases shorten them. A handler's start may lag by a few hundred milliseconds under load.
FIRST_PAUSE_MS = 1000
SECOND_PAUSE_MS = 2000
SHORT_PAUSE_MS = 100
PAYLOAD_BYTES = 3 << 20
# The low-speed rule's window in the runs with a stalled mirror (the product's is 30 s).
LOW_SPEED_WINDOW_S = 3
START_LAG_MS = 600
WINGET_ARGS = ["install", "--id", "9plm9xgg6vks", "--source", "msstore", "--accept-package-agreements",
               "--accept-source-agreements"]
STORE_APP_LINK = "ms-windows-store://pdp/?ProductId=9plm9xgg6vks"
STORE_WEB_PAGE = f"https://{STORE_HOST}/detail/9plm9xgg6vks?hl=zh-CN&gl=CN"


def windows_path(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


def pct(text: str) -> str:
    return urllib.parse.quote(text, safe="-._~")


def deeplink(app: str, model: str | None) -> str:
    link = (f"ccswitch://v1/import?resource=provider&app={app}&name=Brisel&homepage={pct(HOMEPAGE)}"
            f"&apiKey={pct(API_KEY)}&endpoint={pct(ENDPOINT)}&enabled=true")
    return link + (f"&model={pct(model)}" if model else "")


# ---------------------------------------------------------------------------------------------------
# Loopback stand-ins


class World:
    """Each stand-in is one server on a free loopback port; `modes` says how each behaves."""

    def __init__(self, package: bytes):
        self.package = package
        self.lock = threading.Lock()
        self.requests: list[dict] = []
        self.modes: dict[str, str] = {}
        self.servers: dict[str, http.server.ThreadingHTTPServer] = {}
        self.stopping = threading.Event()
        for name in ["api", "web", "mirror1", "mirror2", "mirror3", "mirror4", "relay", "elsewhere", "proxy"]:
            self.start(name)
        self.reset()

    def start(self, name: str) -> None:
        world = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # the request list is the log
                pass

            def do_GET(self):  # noqa: N802
                with world.lock:
                    world.requests.append({"server": name, "path": self.path, "range": self.headers.get("Range"),
                                           "authorization": self.headers.get("Authorization"),
                                           "connection": self.client_address[1]})
                path = self.path
                if name == "proxy" and path.startswith("/"):
                    # Wine's WinHTTP sends the path alone to a proxy, with the address in Host.
                    path = f"http://{self.headers.get('Host')}{path}"
                status, headers, body = world.answer(name, path)
                package = status == 200 and headers.get("Content-Type") == "application/octet-stream"
                # "bytes={first}-" or "bytes={first}-{last}", as the engine asks for the rest or a part.
                wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if package and wanted and int(wanted[1]) < len(body) and (int(wanted[1]) > 0 or wanted[2]):
                    first = int(wanted[1])
                    last = min(int(wanted[2]), len(body) - 1) if wanted[2] else len(body) - 1
                    status, headers = 206, headers | {"Content-Range": f"bytes {first}-{last}/{len(body)}"}
                    body = body[first:last + 1]
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                mode = world.modes.get(name)
                if package and mode in ("stall", "cut"):
                    # Part of the package, then nothing more (a stalled mirror) or the end of the
                    # connection (a cut-off one).
                    self.wfile.write(body[:len(body) // 2 if mode == "stall" else len(body) * 9 // 10])
                    self.wfile.flush()
                    if mode == "stall":
                        world.stopping.wait(120)
                    self.close_connection = True
                    return
                if package and mode == "slow":
                    # A mirror that keeps going, well above the low-speed floor but far below the others.
                    try:
                        for at in range(0, len(body), SLOW_PIECE):
                            self.wfile.write(body[at:at + SLOW_PIECE])
                            self.wfile.flush()
                            if world.stopping.wait(SLOW_PIECE / SLOW_RATE):
                                break
                    except OSError:  # the engine left it for a faster source
                        pass
                    self.close_connection = True
                    return
                self.wfile.write(body)

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.servers[name] = server

    def host(self, name: str) -> str:
        return f"127.0.0.1:{self.servers[name].server_address[1]}"

    def base(self, name: str) -> str:
        return f"http://{self.host(name)}"

    def reset(self, **modes: str) -> None:
        with self.lock:
            self.requests.clear()
            self.modes = dict.fromkeys(self.servers, "ok") | modes

    def release_doc(self) -> bytes:
        web = self.base("web")
        assets = [
            {"name": f"CC-Switch-{VERSION}-Windows-arm64.msi", "digest": "sha256:" + "ab" * 32, "size": 1},
            {"name": f"CC-Switch-{VERSION}-Linux-x86_64.AppImage", "digest": "sha256:" + "cd" * 32, "size": 1},
            {"name": MSI_NAME, "digest": "sha256:" + hashlib.sha256(self.package).hexdigest(),
             "size": len(self.package)},
        ]
        for a in assets:
            a["browser_download_url"] = f"{web}/{REPO}/releases/download/{VERSION}/{a['name']}"
        return json.dumps({"tag_name": VERSION, "assets": assets}).encode()

    def answer(self, name: str, path: str) -> tuple[int, dict, bytes]:
        mode = self.modes[name]
        if name == "proxy":  # a forward proxy: the request line names the whole address
            target = urllib.parse.urlsplit(path)
            by_host = {self.host(n): n for n in self.servers}
            if target.scheme != "http" or target.netloc not in by_host:
                return 502, {}, b"proxy: unknown host"
            return self.answer(by_host[target.netloc], path[len(f"http://{target.netloc}"):])
        if name == "relay":
            return 302, {"Location": f"http://localhost:{self.servers['elsewhere'].server_address[1]}/v1/models"}, b""
        if name == "elsewhere":
            return 200, {"Content-Type": "application/json"}, b'{"object":"list","data":[]}'
        if name.startswith("mirror"):
            if mode == "fail":
                return 500, {}, b"mirror down"
            inner = urllib.parse.urlsplit(path[1:])
            origin = {self.host("api"): "api", self.host("web"): "web"}.get(inner.netloc)
            if origin is None:
                return 404, {}, b"unknown origin"
            return self.origin(origin, inner.path, tamper=mode == "wrong")
        return self.origin(name, urllib.parse.urlsplit(path).path, tamper=False)

    def origin(self, name: str, path: str, tamper: bool) -> tuple[int, dict, bytes]:
        mode = self.modes[name]
        if mode == "fail":
            return 500, {}, b"origin down"
        if name == "api":
            if path == f"/repos/{REPO}/releases/latest":
                return 200, {"Content-Type": "application/json"}, self.release_doc()
            return 404, {}, b"not found"
        if path in (f"/{REPO}/releases/download/{VERSION}/{MSI_NAME}",
                    f"/{REPO}/releases/download/{FALLBACK}/{FALLBACK_MSI}"):
            body = self.package
            if tamper or mode == "wrong":  # same length, other bytes: only the digest tells
                body = body[:-2] + bytes([body[-2] ^ 0x20]) + body[-1:]
            return 200, {"Content-Type": "application/octet-stream"}, body
        return 404, {}, b"not found"

    def stop(self) -> None:
        self.stopping.set()
        for s in self.servers.values():
            s.shutdown()
            s.server_close()


# ---------------------------------------------------------------------------------------------------
# Expected records


def rec(step: str, status: str, progress: int, log: str | None) -> dict:
    return {"taskId": step, "status": status, "progress": progress, "log": log}


def without_figures(message: dict) -> dict:
    """A record as the expectations write it; its download figures are checked apart."""
    return {k: v for k, v in message.items() if k != "download"}


def figures_problems(messages: list[dict]) -> list[str]:
    """Download figures ride only on running CC-switch records, and never past the declared length."""
    problems = []
    for m in messages:
        d = m.get("download")
        if d is None:
            continue
        if m["taskId"] != "ccswitch" or m["status"] != "running":
            problems.append(f"download figures on {m}")
        elif d["totalBytes"] is not None and d["receivedBytes"] > d["totalBytes"]:
            problems.append(f"more bytes than the length: {m}")
    return problems


def downloads(world: World, sources: list[str]) -> list[dict]:
    """Records of the download loop; each source 'ok', 'fail' (500) or 'wrong' (foreign digest)."""
    out = []
    hosts = [world.host(f"mirror{i}") for i in range(1, 5)] + [world.host("web")]
    for i, outcome in enumerate(sources):
        out.append(rec("ccswitch", "running", 0, f"尝试下载源 {i + 1}/5：{hosts[i]}"))
        if outcome in ("ok", "wrong"):
            out.append(rec("ccswitch", "running", 90, f"下载完成：{len(world.package) / 1024 / 1024:.1f} MB"))
        if outcome != "ok":
            out.append(rec("ccswitch", "running", 0, f"源 {hosts[i]} 失败，换下一个…"))
    return out


def placed(handler: str) -> list[dict]:
    return [rec("ccswitch", "running", 95, "正在安装 CC-switch（Windows 安装包）..."),
            rec("ccswitch", "running", 98, f"CC-switch 已安装：{handler}"),
            rec("ccswitch", "completed", 100, "CC-switch 安装完成")]


def config(codex: bool) -> list[dict]:
    out = [rec("config", "running", 10, "正在把 Brisel 导入 CC-switch（会唤起 CC-switch 窗口）..."),
           rec("config", "running", 40, "导入 Claude Code 供应商...")]
    if codex:
        out.append(rec("config", "running", 70, "导入 Codex 供应商..."))
    return out + [rec("config", "completed", 100, "已发送导入请求，请在弹出的 CC-switch 中确认")]


CLEANUP = [rec("cleanup", "running", 30, "正在清理临时文件..."), rec("cleanup", "completed", 100, "临时文件清理完成")]
CODEX_DONE = rec("codex", "completed", 100, "Codex 安装步骤完成")
STORE_APP_OPENED = rec("codex", "running", 90,
                       "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）")
STORE_WEB_OPENED = rec("codex", "running", 90,
                       f"本机未检测到微软商店，已在浏览器打开 Codex 官方页面（{STORE_HOST}），"
                       "请点击页面上的【Install/下载】按钮安装（其余组件不受影响，将继续进行）")
NO_WINGET = rec("codex", "running", 50, "未检测到 winget，改为打开 Codex 安装页面...")
LONG_OUTPUT = "  \r\n安装失败：" + "找不到与输入条件匹配的软件包，" * 20 + "\r\n"
LONG_DETAIL = LONG_OUTPUT.strip()[:160]


# ---------------------------------------------------------------------------------------------------
# The machine under Wine


class Wine:
    def __init__(self, work: Path, exes: Path):
        self.work = work
        self.exes = exes
        self.prefix = work / "prefix"
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.env = os.environ | {"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8",
                                 "WINEDLLOVERRIDES": "mscoree,mshtml=", "DISPLAY": ""}
        out = subprocess.run(["wine", "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=self.env, capture_output=True,
                             text=True, timeout=300).stdout.strip().splitlines()[-1]
        self.local_app_data = out.strip()  # C:\users\<name>\AppData\Local
        self.handler = self.local_app_data + "\\CC Switch Test\\cc-switch.exe"

    def unix(self, path: str) -> Path:
        assert path[:3].upper() == "C:\\", path
        return self.prefix / "drive_c" / path[3:].replace("\\", "/")

    def driver(self, command: str, settings: dict, out: Path, unix_env: dict | None = None,
               program: str = "windows_run_driver") -> tuple[int, list[dict]]:
        settings_file = out.with_suffix(".settings.json")
        settings_file.write_text(json.dumps(settings, ensure_ascii=False), encoding="utf-8")
        out.unlink(missing_ok=True)
        for attempt in range(2):
            proc = subprocess.run(["wine", str(self.exes / f"{program}.exe"), command,
                                   windows_path(settings_file), windows_path(out)], env=self.env | (unix_env or {}),
                                  capture_output=True, timeout=300)
            # The driver creates its output first thing: without it, Wine never got the program going
            # (seen once under heavy load), which is no outcome of the engine's.
            if out.exists() or attempt == 1:
                break
            print(f"     note: Wine did not start the driver (exit {proc.returncode}: "
                  f"{proc.stderr.decode(errors='replace').strip()[:300]}); once more", flush=True)
        lines = [json.loads(line) for line in out.read_text(encoding="utf-8").splitlines()] if out.exists() else []
        if proc.returncode not in (0, 1) or not lines:
            raise AssertionError(f"driver exited {proc.returncode} with {len(lines)} lines: "
                                 f"{proc.stderr.decode(errors='replace')}")
        return proc.returncode, lines

    def stop(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)


# ---------------------------------------------------------------------------------------------------
# Cases


class Case:
    def __init__(self, name, *, modes=None, codex=False, ccswitch=True, winget=None, windowsapps=None,
                 reg_exit=0, install_path="", expect=None, result=None, check=None, real_pauses=False):
        self.name, self.modes, self.codex, self.ccswitch = name, modes or {}, codex, ccswitch
        self.real_pauses = real_pauses
        self.winget, self.windowsapps, self.reg_exit = winget, windowsapps, reg_exit
        self.install_path, self.expect, self.result, self.check = install_path, expect, result, check


def lookup_failed(world: World) -> str:
    last = f"{world.base('mirror4')}/{world.base('api')}/repos/{REPO}/releases/latest"
    return f"获取最新版失败（访问 GitHub API 失败: 服务器返回 HTTP 500（{last}）），回退到内置版本 {FALLBACK}"


START_RECORDS = [rec("ccswitch", "running", 0, "开始安装 CC-switch..."),
                 rec("ccswitch", "running", 0, "正在获取 CC-switch 最新版本...")]


def latest_records(world: World) -> list[dict]:
    return START_RECORDS + [rec("ccswitch", "running", 0, f"最新版本资源：{MSI_NAME}")]


def bundled_cases(world: World, wine: Wine) -> list[Case]:
    """The driver that carries the package as its resource, as a program built with
    INSTALLER_BUNDLE_FALLBACK does."""
    down = {"api": "fail", "web": "fail"} | {f"mirror{i}": "fail" for i in range(1, 5)}
    good = hashlib.sha256(world.package).hexdigest()
    other = hashlib.sha256(b"another package").hexdigest()
    carried = Case("bundled_release_nothing_reachable", modes=down,
                   expect=START_RECORDS
                   + [rec("ccswitch", "running", 90, lookup_failed(world) + "（安装程序自带，无需下载）")]
                   + placed(wine.handler) + config(False) + CLEANUP,
                   check=lambda calls: calls == [("cc-switch", []), ("cc-switch", [deeplink("claude", None)])]
                   and not [r for r in world.requests if "/releases/download/" in r["path"]])
    carried.program = "windows_run_driver_bundled"
    latest_url = f"{world.base('web')}/{REPO}/releases/download/{VERSION}/{MSI_NAME}"
    instead = Case("bundled_release_every_source_failing",
                   modes={"web": "fail"} | {f"mirror{i}": "fail" for i in range(1, 5)},
                   expect=latest_records(world) + downloads(world, ["fail"] * 5)
                   + [rec("ccswitch", "running", 90,
                          f"CC-switch 下载失败（已尝试 5 个源，最后错误：服务器返回 HTTP 500（{latest_url}）），"
                          f"改用安装程序自带的内置版本 {FALLBACK}")]
                   + placed(wine.handler) + config(False) + CLEANUP)
    instead.program = "windows_run_driver_bundled"
    fallback_url = f"{world.base('web')}/{REPO}/releases/download/{FALLBACK}/{FALLBACK_MSI}"
    damaged = Case("bundled_release_other_digest", modes=down,
                   expect=START_RECORDS
                   + [rec("ccswitch", "running", 0,
                          f"安装程序自带的 CC-switch 安装包无法使用（SHA-256 校验失败：期望 {other}，实际 {good}）"),
                      rec("ccswitch", "running", 0, lookup_failed(world))]
                   + downloads(world, ["fail"] * 5) + CLEANUP,
                   result={"error": "CC-switch 下载失败（已尝试 5 个源）。最后错误："
                                    f"服务器返回 HTTP 500（{fallback_url}）"},
                   check=lambda calls: calls == [])
    damaged.program = "windows_run_driver_bundled"
    damaged.settings = {"fallbackSha256": other}
    return [damaged, carried, instead]


def cases(world: World, wine: Wine) -> list[Case]:
    start = START_RECORDS
    latest = latest_records(world)
    wrong = hashlib.sha256(world.origin("web", f"/{REPO}/releases/download/{VERSION}/{MSI_NAME}", True)[2]).hexdigest()
    good = hashlib.sha256(world.package).hexdigest()
    ok_winget = {"*": {"exit": 0}}
    return [
        # First, while nothing is installed: a package that fails its check is never installed.
        Case("foreign_digest", modes={f"mirror{i}": "wrong" for i in range(1, 5)} | {"web": "wrong"},
             expect=latest + downloads(world, ["wrong"] * 5) + CLEANUP,
             result={"error": "CC-switch 下载失败（已尝试 5 个源）。最后错误："
                               f"SHA-256 校验失败：期望 {good}，实际 {wrong}"},
             check=lambda calls: (not wine.unix(wine.handler).exists()) and calls == []),
        Case("latest_release", codex=True, winget=ok_winget, install_path="D:\\我的 软件", real_pauses=True,
             expect=[rec("config", "running", 0,
                         "安装目录：D:\\我的 软件（注：Codex/CC-switch 安装到各自默认位置，自定义目录暂不生效）"),
                     CODEX_DONE] + latest + downloads(world, ["ok"]) + placed(wine.handler) + config(True) + CLEANUP,
             check=lambda calls: calls == [("winget", ["--version"]), ("winget", WINGET_ARGS), ("cc-switch", []),
                                           ("cc-switch", [deeplink("claude", None)]),
                                           ("cc-switch", [deeplink("codex", "gpt-5.5")])]),
        Case("failing_mirror", modes={"mirror1": "fail"},
             expect=latest + downloads(world, ["fail", "ok"]) + placed(wine.handler) + config(False) + CLEANUP,
             check=lambda calls: calls == [("cc-switch", []), ("cc-switch", [deeplink("claude", None)])]),
        Case("fallback_release", modes={"api": "fail"} | {f"mirror{i}": "fail" for i in range(1, 5)},
             expect=start + [rec("ccswitch", "running", 0, lookup_failed(world))]
             + downloads(world, ["fail"] * 4 + ["ok"]) + placed(wine.handler) + config(False) + CLEANUP),
        Case("codex_installed", codex=True, ccswitch=False, winget=ok_winget,
             expect=[CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: calls[:2] == [("winget", ["--version"]), ("winget", WINGET_ARGS)]),
        Case("codex_already_installed", codex=True, ccswitch=False,
             winget={"--version": {"exit": 0},
                     "install": {"exit": 43, "stdout": "Found Codex [9PLM9XGG6VKS]\r\nFound an existing package "
                                 "already Installed. Trying to upgrade...\r\nNo Available Upgrade found.\r\n"}},
             expect=[CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: [c for c in calls if c[0] in ("reg", "rundll32")] == []),
        Case("codex_long_chinese_output", codex=True, ccswitch=False,
             winget={"--version": {"exit": 0}, "install": {"exit": 1, "stdout": LONG_OUTPUT}},
             expect=[rec("codex", "running", 60, f"winget 自动安装未成功（{LONG_DETAIL}），改为打开 Codex 安装页面..."),
                     STORE_APP_OPENED, CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: calls[2:4] == [("reg", ["query", "HKCR\\ms-windows-store"]),
                                                ("rundll32", ["url.dll,FileProtocolHandler", STORE_APP_LINK])]),
        Case("codex_winget_in_windowsapps", codex=True, ccswitch=False, windowsapps=ok_winget,
             expect=[CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: calls[0] == ("winget", WINGET_ARGS)),
        Case("codex_no_winget_store_app", codex=True, ccswitch=False,
             expect=[NO_WINGET, STORE_APP_OPENED, CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: calls[:2] == [("reg", ["query", "HKCR\\ms-windows-store"]),
                                               ("rundll32", ["url.dll,FileProtocolHandler", STORE_APP_LINK])]),
        Case("codex_no_winget_no_store", codex=True, ccswitch=False, reg_exit=1,
             expect=[NO_WINGET, STORE_WEB_OPENED, CODEX_DONE] + config(True) + CLEANUP,
             check=lambda calls: calls[1] == ("rundll32", ["url.dll,FileProtocolHandler", STORE_WEB_PAGE])),
        Case("codex_winget_cannot_start", codex=True, ccswitch=False, windowsapps="directory",
             expect=[rec("codex", "error", 100,
                         "Codex 未能自动安装：无法启动 winget。"
                         "已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）")]
             + config(True) + CLEANUP),
    ]


def settings_for(world: World, wine: Wine, case_dir: Path, bin_dir: Path, calls: Path) -> dict:
    temp = case_dir / "临时 文件"
    temp.mkdir(parents=True, exist_ok=True)
    return {
        "relay": world.base("relay") + "/v1", "api": world.base("api"), "web": world.base("web"), "repo": REPO,
        "mirrors": [world.base(f"mirror{i}") + "/" for i in range(1, 5)],
        "fallbackSha256": hashlib.sha256(world.package).hexdigest(), "homepage": HOMEPAGE,
        "storeWebHost": STORE_HOST, "timeoutMs": 20000, "firstPauseMs": SHORT_PAUSE_MS,
        "secondPauseMs": SHORT_PAUSE_MS,
        "environment": {"PATH": windows_path(bin_dir) + ";C:\\windows\\system32;C:\\windows",
                        "TEMP": windows_path(temp), "TMP": windows_path(temp), "FAKE_CALLS": windows_path(calls)},
        "request": {"apiKey": API_KEY, "apiEndpoint": ENDPOINT},
    }


def fake(exes: Path, where: Path, name: str, behaviour: dict | None) -> None:
    where.mkdir(parents=True, exist_ok=True)
    shutil.copy(exes / "fake_tool.exe", where / f"{name}.exe")
    if behaviour is not None:
        (where / f"{name}.json").write_text(json.dumps(behaviour, ensure_ascii=False), encoding="utf-8")


def run_case(world: World, wine: Wine, case: Case, expect_records: bool = True) -> list[str]:
    case_dir = wine.work / "cases" / case.name
    shutil.rmtree(case_dir, ignore_errors=True)
    bin_dir = case_dir / "假 程序"
    calls_file = case_dir / "calls.jsonl"
    fake(wine.exes, bin_dir, "reg", {"*": {"exit": case.reg_exit}})
    fake(wine.exes, bin_dir, "rundll32", None)
    if case.winget is not None:
        fake(wine.exes, bin_dir, "winget", case.winget)
    apps = wine.unix(wine.local_app_data + "\\Microsoft\\WindowsApps")
    shutil.rmtree(apps, ignore_errors=True)
    if case.windowsapps == "directory":
        (apps / "winget.exe").mkdir(parents=True)
    elif case.windowsapps is not None:
        fake(wine.exes, apps, "winget", case.windowsapps)
    world.reset(**case.modes)
    settings = settings_for(world, wine, case_dir, bin_dir, calls_file)
    settings["request"] |= {"installCodex": case.codex, "installCcswitch": case.ccswitch,
                            "installPath": case.install_path}
    if case.real_pauses:
        settings |= {"firstPauseMs": FIRST_PAUSE_MS, "secondPauseMs": SECOND_PAUSE_MS}
    settings |= getattr(case, "settings", {})

    # Proxy variables come from the start-up environment, as a user's do.
    _, lines = wine.driver("run", settings, case_dir / "records.jsonl", getattr(case, "environment", None),
                           getattr(case, "program", "windows_run_driver"))
    problems = []
    outcome = lines[-1] if lines else None
    problems += figures_problems([line["message"] for line in lines[:-1] if "message" in line])
    records = [without_figures(line["message"]) for line in lines[:-1] if "message" in line]
    if not lines or not any("end" in line for line in lines):
        problems.append("the channel was not closed")
    want = case.result or {"result": True}
    if outcome != want:
        problems.append(f"outcome {outcome}, expected {want}")
    logged = [r for r in records if r["log"] is not None]
    if expect_records and logged != case.expect:
        problems.append("records differ:\n  got:  " + "\n        ".join(map(str, logged)) +
                        "\n  want: " + "\n        ".join(map(str, case.expect)))
    # Progress of a download rises to 90 within one source.
    bare = [r["progress"] for r in records if r["log"] is None]
    if any(not (0 <= r["progress"] <= 90) or r["taskId"] != "ccswitch" for r in records if r["log"] is None):
        problems.append(f"unexpected progress-only records {bare}")
    calls = [json.loads(line) for line in calls_file.read_text(encoding="utf-8").splitlines()] \
        if calls_file.exists() else []
    pairs = [(c["program"], c["args"]) for c in calls]
    if case.check and not case.check(pairs):
        problems.append(f"programs started: {pairs}")
    links = [c for c in calls if c["program"] == "cc-switch" and c["args"]]
    if case.real_pauses and len(links) == 2 and links[1]["ms"] - links[0]["ms"] < SECOND_PAUSE_MS - START_LAG_MS:
        problems.append(f"the links came {links[1]['ms'] - links[0]['ms']:.0f} ms apart")
    if (case_dir / "临时 文件" / "codex-installer").exists():
        problems.append("the temporary folder was left behind")
    return problems


def proxy_case(world: World, wine: Wine) -> list[str]:
    """The proxy variables reach WinHTTP where the system names no proxy (Wine's settings name none)."""
    case = Case("through_proxy", expect=[], check=None)
    case.environment = {"HTTP_PROXY": world.base("proxy")}
    problems = run_case(world, wine, case, expect_records=False)
    servers = {r["server"] for r in world.requests}
    if servers != {"proxy"} or len(world.requests) != 2:
        problems.append(f"requests: {[(r['server'], r['path']) for r in world.requests]}")
    return problems


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def connection_settings(script_url: str) -> str:
    """Windows' DefaultConnectionSettings with "use a setup script" ticked, as REG_BINARY hex."""
    url = script_url.encode()
    blob = (0x46).to_bytes(4, "little") + (1).to_bytes(4, "little") + (1 | 4).to_bytes(4, "little")
    blob += (0).to_bytes(4, "little") + (0).to_bytes(4, "little") + len(url).to_bytes(4, "little") + url
    return (blob + bytes(32)).hex()


def pac_direct_case(world: World, wine: Wine) -> list[str]:
    """A setup script (PAC) that answers DIRECT is final: a proxy variable that names a dead proxy
    does not overrule it. (Wine keeps the script it fetched, so how often WinHTTP is asked does not
    show here.)"""
    fetched: list[str] = []

    class Script(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):  # noqa: N802
            fetched.append(self.path)
            body = b'function FindProxyForURL(url, host) { return "DIRECT"; }'
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Script)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    case_dir = wine.work / "cases" / "pac_direct"
    shutil.rmtree(case_dir, ignore_errors=True)
    world.reset()
    settings = settings_for(world, wine, case_dir, case_dir / "bin", case_dir / "calls.jsonl")
    settings["request"]["apiKey"] = RELAY_KEY  # the relay sends it on to another host: two hops
    settings["environment"]["HTTP_PROXY"] = "http://127.0.0.1:9"
    script_url = f"http://127.0.0.1:{server.server_address[1]}/proxy.pac"
    subprocess.run(["wine", "reg", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                    "/d", connection_settings(script_url), "/f"], env=wine.env, check=True, capture_output=True,
                   timeout=120)
    try:
        began = time.monotonic()
        _, lines = wine.driver("validate", settings, case_dir / "outcome.jsonl")
        print(f"     validated in {time.monotonic() - began:.1f} s, script fetched {len(fetched)} times", flush=True)
    finally:
        subprocess.run(["wine", "reg", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/f"],
                       env=wine.env, capture_output=True, timeout=120)
        server.shutdown()
        server.server_close()
    problems = []
    if not lines or lines[-1].get("result", {}).get("valid") is not True:
        problems.append(f"validation through a DIRECT script: {lines}")
    if not fetched:
        problems.append("the setup script was never fetched: the system's settings were not asked")
    return problems


# The slow mirror's pace: its package alone would take about a minute, far past the race's patience.
SLOW_RATE = 64 * 1024
SLOW_PIECE = 8 * 1024


def slow_mirror_case(world: World, wine: Wine) -> list[str]:
    """The first mirror is slow but steady: the race measures the others with bounded ranges, several
    WinHTTP requests at once on their own threads, and the package arrives from them, whole (the
    installer accepts only the published digest), long before the slow mirror could deliver it."""
    case = Case("slow_mirror", modes={"mirror1": "slow"})
    began = time.monotonic()
    problems = run_case(world, wine, case, expect_records=False)
    took = time.monotonic() - began
    out = wine.work / "cases" / case.name / "records.jsonl"
    lines = [json.loads(line) for line in out.read_text(encoding="utf-8").splitlines()] if out.exists() else []
    logged = [without_figures(line["message"]) for line in lines if line.get("message", {}).get("log") is not None]
    slow = world.host("mirror1")
    head = latest_records(world) + [rec("ccswitch", "running", 0, f"尝试下载源 1/5：{slow}")]
    tail = placed(wine.handler) + config(False) + CLEANUP
    if logged[:len(head)] != head or logged[-len(tail):] != tail:
        problems.append("records: " + "\n        ".join(map(str, logged)))
    texts = [r["log"] for r in logged]
    if not any(t.startswith(f"下载源 {slow} 较慢（") or "个下载源同时下载：" in t for t in texts):
        problems.append(f"no move to a faster source in {texts}")
    parts = [r for r in world.requests if r["server"] != "mirror1" and r["path"].endswith(".msi")
             and re.fullmatch(r"bytes=\d+-\d+", r["range"] or "")]
    if not parts:
        problems.append(f"no bounded range asked of the other sources: {world.requests}")
    # Requests to one host share its connections: per host, requests / connections.
    shared = {server: (sum(1 for r in world.requests if r["server"] == server),
                       len({r["connection"] for r in world.requests if r["server"] == server}))
              for server in sorted({r["server"] for r in world.requests})}
    print(f"     slow first mirror: requests / connections per host {shared}", flush=True)
    print(f"     slow first mirror: the whole run in {took:.1f} s", flush=True)
    if took > 30:
        problems.append(f"the run took {took:.1f} s; the slow mirror alone needs about a minute")
    return problems


def broken_mirror_case(mode: str, within_s: float):
    """The first mirror stalls in the middle of the package, or breaks off at 90 %: the run gives it up
    (by the low-speed rule, shortened here) and the second mirror is asked for the rest only."""

    def check(world: World, wine: Wine) -> list[str]:
        size = len(world.package)
        kept = size // 2 if mode == "stall" else size * 9 // 10
        # The step's progress follows the bytes of the whole file: what the first mirror left stays.
        share = int(kept / size * 90)
        first, second = world.host("mirror1"), world.host("mirror2")
        loop = [rec("ccswitch", "running", 0, f"尝试下载源 1/5：{first}"),
                rec("ccswitch", "running", share, f"源 {first} 失败，换下一个…"),
                rec("ccswitch", "running", share, f"尝试下载源 2/5：{second}"),
                rec("ccswitch", "running", 90, f"下载完成：{size / 1024 / 1024:.1f} MB")]
        case = Case(f"{mode}_mirror", modes={"mirror1": mode},
                    expect=latest_records(world) + loop + placed(wine.handler) + config(False) + CLEANUP)
        case.settings = {"lowSpeed": {"bytesPerSecond": 1024, "windowS": LOW_SPEED_WINDOW_S}}
        began = time.monotonic()
        problems = run_case(world, wine, case)
        took = time.monotonic() - began
        package = [(r["server"], r["range"]) for r in world.requests if r["path"].endswith(".msi")]
        if package[:2] != [("mirror1", None), ("mirror2", f"bytes={kept}-")]:
            problems.append(f"package requests: {package}")
        print(f"     {mode}: the whole run in {took:.1f} s", flush=True)
        if took > within_s:
            problems.append(f"the run took {took:.1f} s, expected at most {within_s} s")
        return problems

    return check


def temp_folder_case(world: World, wine: Wine) -> list[str]:
    """The lock is the process's: taken on one thread, released on another. (A folder of another
    user's cannot be made here: Wine keeps no owner but the current user on its drives.)"""
    case_dir = wine.work / "cases" / "temp_folder"
    shutil.rmtree(case_dir, ignore_errors=True)
    world.reset()
    settings = settings_for(world, wine, case_dir, case_dir / "bin", case_dir / "calls.jsonl")
    _, lines = wine.driver("temp-folder", settings, case_dir / "outcome.jsonl")
    want = {"first": "held", "whileHeld": "另一个安装正在进行中，请等待它完成后再试",
            "afterReleaseOnAnotherThread": "held"}
    got = lines[-1].get("result") if lines else None
    problems = [] if got == want else [f"got {got}, expected {want}"]
    # A link in the folder's place (here a Unix one, which Wine shows as a plain folder) stops the run
    # before anything, and what it points to is left alone.
    folder = case_dir / "临时 文件" / "codex-installer"
    shutil.rmtree(folder, ignore_errors=True)
    elsewhere = case_dir / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "keep.txt").write_text("mine")
    folder.symlink_to(elsewhere)
    settings["request"] |= {"installCodex": False, "installCcswitch": False, "installPath": ""}
    _, lines = wine.driver("run", settings, case_dir / "linked.jsonl")
    unsafe = f"临时目录 {windows_path(folder)} 不安全（不属于当前用户或为符号链接），已停止安装"
    if lines != [{"end": True}, {"error": unsafe}] or not (elsewhere / "keep.txt").exists():
        problems.append(f"a linked folder: {lines}, the linked-to folder kept: {(elsewhere / 'keep.txt').exists()}")
    # A link inside an existing folder (planted by any process of the user's): the cleanup removes
    # what is really in the folder and never walks into the link, so what it points to survives.
    folder.unlink()
    (folder / "old" / "deeper").mkdir(parents=True)
    (folder / "old" / "deeper" / "left.bin").write_bytes(b"x" * 10)
    (folder / "left.txt").write_text("left by an earlier run")
    victim = case_dir / "victim"
    (victim / "inside").mkdir(parents=True)
    (victim / "precious.txt").write_text("mine")
    (victim / "inside" / "also.txt").write_text("mine too")
    (folder / "old" / "planted").symlink_to(victim)
    _, lines = wine.driver("run", settings, case_dir / "link_inside.jsonl")
    link = windows_path(folder / "old" / "planted")
    cleanup = [without_figures(line["message"]) for line in lines
               if line.get("message", {}).get("taskId") == "cleanup"]
    kept = sorted(p.relative_to(victim).as_posix() for p in victim.rglob("*"))
    if kept != ["inside", "inside/also.txt", "precious.txt"]:
        problems.append(f"the cleanup deleted through a link inside the folder: {kept} left of the linked-to folder")
    if cleanup[-1:] != [rec("cleanup", "completed", 100,
                            f"清理时出现非致命问题：未删除指向其他位置的链接 {link}（它指向的内容保持不变）")]:
        problems.append(f"the cleanup's records with a link inside: {cleanup}")
    if (folder / "left.txt").exists() or (folder / "old" / "deeper").exists():
        problems.append("the cleanup left what really was in the folder")
    return problems


def parity_case(world: World, wine: Wine) -> list[str]:
    """The WinHTTP client against the table of scripted sources that the libcurl client passes too."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "installer"))
    import http_parity  # noqa: PLC0415 (next to the native test, which runs it directly)

    return http_parity.run(["wine", str(wine.exes / "http_probe.exe")], "winhttp", env=wine.env)


def unusable_proxy_case(world: World, wine: Wine) -> list[str]:
    """A proxy that WinHTTP cannot use is named in the failure, without its password."""
    case_dir = wine.work / "cases" / "unusable_proxy"
    shutil.rmtree(case_dir, ignore_errors=True)
    case_dir.mkdir(parents=True)
    rows = case_dir / "rows.json"
    rows.write_text(json.dumps([{"name": "p", "url": world.base("web") + "/x"}]), encoding="utf-8")
    problems = []
    for proxy, error in [
        ("socks5://user:secret@127.0.0.1:9", "不支持代理 socks5://127.0.0.1:9（Windows 版只能使用 HTTP 代理）"),
        ("http://user:secret@127.0.0.1:9",
         "不支持需要用户名和密码的代理 http://127.0.0.1:9（Windows 版只能使用无需登录的 HTTP 代理）"),
    ]:
        out = case_dir / "outcome.jsonl"
        out.unlink(missing_ok=True)
        subprocess.run(["wine", str(wine.exes / "http_probe.exe"), windows_path(rows), windows_path(out)],
                       env=wine.env | {"HTTP_PROXY": proxy}, capture_output=True, timeout=120)
        got = json.loads(out.read_text(encoding="utf-8")) if out.exists() else {}
        if got.get("error") != error:
            problems.append(f"{proxy}: {got}")
    return problems


def second_copy_case(world: World, wine: Wine) -> list[str]:
    """While one run holds the temporary folder, a second copy fails before any record; once that
    run is killed, the next one goes ahead."""
    case_dir = wine.work / "cases" / "second_copy"
    shutil.rmtree(case_dir, ignore_errors=True)
    fake(wine.exes, case_dir / "bin", "reg", None)
    world.reset()
    settings = settings_for(world, wine, case_dir, case_dir / "bin", case_dir / "calls.jsonl")
    settings["request"] |= {"installCodex": False, "installCcswitch": False, "installPath": ""}
    settings["firstPauseMs"] = 6000
    first_out = case_dir / "first.jsonl"
    first_settings = case_dir / "first.settings.json"
    first_settings.write_text(json.dumps(settings, ensure_ascii=False), encoding="utf-8")
    first = subprocess.Popen(["wine", str(wine.exes / "windows_run_driver.exe"), "run", windows_path(first_settings),
                              windows_path(first_out)], env=wine.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    problems = []
    try:
        until = time.monotonic() + 60
        while time.monotonic() < until and not (first_out.exists() and "config" in first_out.read_text("utf-8")):
            time.sleep(0.1)
        code, lines = wine.driver("run", settings, case_dir / "second.jsonl")
        if code != 1 or lines[-1:] != [{"error": "另一个安装正在进行中，请等待它完成后再试"}] or \
                any("message" in line for line in lines):
            problems.append(f"second copy: {lines}")
        # The first copy is killed mid-run: what it leaves behind (its lock, its folder) must not
        # stand in the next run's way.
        subprocess.run(["wine", "taskkill", "/F", "/IM", "windows_run_driver.exe"], env=wine.env,
                       capture_output=True, timeout=60)
        first.wait(timeout=60)
    finally:
        if first.poll() is None:
            first.kill()
    left = case_dir / "临时 文件" / "codex-installer"
    if not left.is_dir():
        problems.append("the killed run left no folder behind")
    settings["firstPauseMs"] = SHORT_PAUSE_MS
    _, lines = wine.driver("run", settings, case_dir / "third.jsonl")
    started = any(line.get("message", {}).get("taskId") == "config" for line in lines)
    if not started or left.exists():
        problems.append(f"the run after the killed one: {lines[-1:]}, folder left: {left.exists()}")
    return problems


def redirect_case(world: World, wine: Wine) -> list[str]:
    case_dir = wine.work / "cases" / "redirect_to_another_host"
    shutil.rmtree(case_dir, ignore_errors=True)
    world.reset()
    settings = settings_for(world, wine, case_dir, case_dir / "bin", case_dir / "calls.jsonl")
    settings["request"]["apiKey"] = RELAY_KEY
    _, lines = wine.driver("validate", settings, case_dir / "outcome.jsonl")
    problems = []
    if not lines or lines[-1].get("result", {}).get("valid") is not True:
        problems.append(f"validation: {lines}")
    seen = {r["server"]: r["authorization"] for r in world.requests}
    if seen.get("relay") != f"Bearer {RELAY_KEY}":
        problems.append(f"the relay itself did not get the key: {seen.get('relay')!r}")
    if "elsewhere" not in seen:
        problems.append(f"the redirect was not followed: {world.requests}")
    elif seen["elsewhere"] is not None:
        problems.append(f"the key went to another host: {seen['elsewhere']!r}")
    return problems


# ---------------------------------------------------------------------------------------------------


def build(source: Path, build_dir: Path) -> Path:
    out = build_targets(source, build_dir, ["windows_run_driver", "fake_tool", "http_probe"])
    exes = out / "tests/windows/driver"
    print(f"windows_run_driver.exe: {(exes / 'windows_run_driver.exe').stat().st_size} bytes", flush=True)
    return exes


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--build-only", action="store_true")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if args.build_only:
        if not shutil.which("x86_64-w64-mingw32-g++-posix"):
            print("SKIPPED: the MinGW-w64 compiler x86_64-w64-mingw32-g++-posix is not installed "
                  "(Debian package g++-mingw-w64-x86-64-posix, listed in scripts/install-deps.sh)")
            return 77
        build(args.source_dir.resolve(), args.build_dir.resolve())
        return 0
    if not shutil.which("wine") or not shutil.which("wineserver"):
        print("SKIPPED: Wine is not installed (Debian packages wine and wine64, listed in scripts/install-deps.sh)")
        return 77

    began = time.monotonic()
    exes = build(args.source_dir.resolve(), args.build_dir.resolve())
    work = args.build_dir.resolve() / "wine-runs"
    work.mkdir(parents=True, exist_ok=True)
    package_dir = work / "package"
    package_dir.mkdir(exist_ok=True)
    shutil.copy(exes / "fake_tool.exe", package_dir / "cc-switch.exe")
    # A package of a few MiB, so that a mirror can stall or break off in the middle of it.
    (package_dir / "payload.bin").write_bytes(random.Random(2026).randbytes(PAYLOAD_BYTES))
    msi = package_dir / MSI_NAME
    source = args.source_dir.resolve() / "tests/windows/cc-switch-standin.wxs"
    subprocess.run(["wixl", "-a", "x64", "-o", str(msi), str(source)], cwd=package_dir, check=True)
    print(f"built in {time.monotonic() - began:.1f} s", flush=True)

    # The driver that carries it as its built-in release.
    build_targets(args.source_dir.resolve(), args.build_dir.resolve(), ["windows_run_driver_bundled"],
                  (f"-DWINE_RUNS_BUNDLED_PACKAGE={msi}",))
    world = World(msi.read_bytes())
    wine = Wine(work, exes)
    failed = []
    try:
        print(f"prefix ready after {time.monotonic() - began:.1f} s", flush=True)
        for case in cases(world, wine) + bundled_cases(world, wine):
            if args.cases and case.name not in args.cases:
                continue
            t = time.monotonic()
            report_case(case.name, t, run_case(world, wine, case), failed)
        for name, check in [("through_proxy", proxy_case), ("second_copy_then_killed", second_copy_case),
                            ("redirect_to_another_host", redirect_case),
                            ("stalled_mirror", broken_mirror_case("stall", LOW_SPEED_WINDOW_S + 25)),
                            ("cut_off_mirror", broken_mirror_case("cut", 25)),
                            ("slow_mirror", slow_mirror_case),
                            ("temp_folder_and_lock", temp_folder_case), ("unusable_proxy", unusable_proxy_case),
                            ("pac_direct", pac_direct_case),
                            ("http_parity_winhttp", parity_case)]:
            if args.cases and name not in args.cases:
                continue
            t = time.monotonic()
            report_case(name, t, check(world, wine), failed)
    finally:
        wine.stop()
        world.stop()
    return finish(began, failed)


if __name__ == "__main__":
    sys.exit(main())
