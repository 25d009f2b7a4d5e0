#!/usr/bin/env python3
"""The Windows window (codex-ccswitch-installer.exe, automation build) under Wine and Xvfb, with a
stand-in WebView2 runtime of ours (tests/windows/webview2/standin_runtime.c).

The real executable finds the stand-in through its own runtime lookup (the environment variable,
or the per-user registry entry in a private WINEPREFIX) and starts it; the stand-in plays a scripted
page against it and logs what the program does (log.jsonl). The cases check the page's files as the
program serves them, refused navigations, the commands over chrome.webview (the loopback relay, a
run with its numbered records and end marker, a page replaced mid-run, a foreign sender), the
window's size, style and position, minimising, closing mid-run, and start-up without a usable
runtime (the text, exit status 101, nothing written).

    wine_webview2.py --source-dir DIR --build-dir DIR [CASE ...]

Run it under xvfb-run. Exit 77 (skipped) without Wine, Xvfb, the MinGW-w64 compiler or the WebView2
SDK (scripts/install-deps.sh restores it with the .NET SDK).
"""
from __future__ import annotations

import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

from windows_build import RELAY_PORT, build_targets, finish, report_case

GOOD_KEY = "sk-brisel-wine-2026"
ORIGIN = "https://installer.localhost"
PAGE = ORIGIN + "/index.html"
RUNTIME_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
MISSING_TEXT = "本机未安装 Microsoft Edge WebView2 运行时，安装程序需要它来显示界面。"
TOO_OLD_TEXT = "本机的 Microsoft Edge WebView2 运行时版本过旧（108.0.1462.76），安装程序至少需要 109.0.1518.78。"
STARTUP_FAILED_TEXT = ("安装程序的窗口未能启动（错误代码 0x80004005）。"
                       "请关闭其他正在运行的安装程序后重试；如果问题仍然存在，"
                       "请重新启动电脑，或重新安装 Microsoft Edge WebView2 运行时。")
# DLLs in a stock Windows 10's System32 that the window may import.
STOCK_WINDOWS_DLLS = {"advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
                      "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
                      "version.dll", "winhttp.dll", "ws2_32.dll", "secur32.dll", "userenv.dll"}
WS_POPUP, WS_CAPTION, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x80000000, 0xC00000, 0x40000, 0x20000, 0x10000


def windows_path(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


def skip(why: str) -> int:
    print(f"SKIPPED: {why}")
    return 77


class Relay:
    """The relay's /v1/models on its fixed loopback port: 200 for the good key, 401 otherwise."""

    def __init__(self):
        self.seen: list[str | None] = []

        relay = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):  # noqa: N802
                relay.seen.append(self.headers.get("Authorization"))
                ok = self.path == "/v1/models" and self.headers.get("Authorization") == f"Bearer {GOOD_KEY}"
                body = b'{"object":"list","data":[]}' if ok else b'{"error":"invalid key"}'
                self.send_response(200 if ok else 401)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", RELAY_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def build(source: Path, build_dir: Path) -> Path:
    return build_targets(source, build_dir, ["codex-ccswitch-installer", "codex-ccswitch-installer-product",
                                             "standin_runtime_current", "standin_runtime_too_old", "fake_tool"])


class Machine:
    """A private Wine prefix and the programs' places in it."""

    def __init__(self, work: Path, built: Path):
        self.work = work
        self.built = built
        self.exe = built / "src/host/webview2/codex-ccswitch-installer.exe"
        self.product_exe = built / "src/host/webview2/codex-ccswitch-installer-product.exe"
        self.runtimes = built / "tests/windows/webview2"
        self.prefix = work / "prefix"
        shutil.rmtree(self.prefix, ignore_errors=True)
        work.mkdir(parents=True, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if k != "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"}
        self.env |= {"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8",
                     "WINEDLLOVERRIDES": "mscoree,mshtml="}
        # The prefix is made without the display: nothing of Wine's own set-up shows on it.
        headless = self.env | {"DISPLAY": ""}
        subprocess.run(["wineboot", "-i"], env=headless, capture_output=True, timeout=300)
        out = subprocess.run(["wine", "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=headless, capture_output=True,
                             text=True, timeout=300).stdout.strip().splitlines()
        local = out[-1].strip() if out else ""
        assert local[:3].upper() == "C:\\", local
        self.local_app_data = local
        self.user_data = self.prefix / "drive_c" / local[3:].replace("\\", "/") / "com.brisel.installer"
        # A fake winget for the run's Codex step, first on the program's search path.
        self.bin = work / "bin"
        self.bin.mkdir(parents=True, exist_ok=True)
        shutil.copy(built / "tests/windows/driver/fake_tool.exe", self.bin / "winget.exe")

    def run(self, name: str, script: list[tuple[str, ...]], *, runtime: str | None = "current",
            extra: dict | None = None, timeout: float = 90,
            exe: Path | None = None) -> tuple[subprocess.CompletedProcess, list[dict], Path]:
        out = self.work / "cases" / name
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        (out / "script.txt").write_text("".join("\t".join(step) + "\n" for step in script), encoding="utf-8")
        env = self.env | {"STANDIN_OUT": windows_path(out), "STANDIN_SCRIPT": windows_path(out / "script.txt"),
                          "WINEPATH": windows_path(self.bin), "FAKE_CALLS": windows_path(out / "calls.jsonl")}
        if runtime:
            env["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = windows_path(self.runtimes / runtime)
        env |= extra or {}
        proc = subprocess.run(["wine", str(exe or self.exe)], env=env, capture_output=True, timeout=timeout)
        log = out / "log.jsonl"
        events = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()] if log.exists() else []
        return proc, events, out

    def reg(self, *args: str) -> None:
        subprocess.run(["wine", "reg", *args], env=self.env, check=True, capture_output=True, timeout=120)

    def stop(self) -> None:
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)


def post(message: dict, sender: str = PAGE) -> tuple[str, ...]:
    return ("post", sender, json.dumps(message, ensure_ascii=False))


def invoke(call: int, cmd: str, args: dict | None = None, sender: str = PAGE) -> tuple[str, ...]:
    return post({"kind": "invoke", "id": call, "cmd": cmd, "args": args or {}}, sender)


def scripts(events: list[dict]) -> list[str]:
    return [e["text"] for e in events if e["event"] == "script"]


SETTLE = re.compile(r"^window\.__INSTALLER_HOST__\.settle\((\d+),(true|false),(.*)\);$", re.S)
RUN_EACH = re.compile(r"^window\.__INSTALLER_HOST__\.runEach\((\d+),(.*)\);$", re.S)


def settled(events: list[dict]) -> dict[int, tuple[bool, object]]:
    out = {}
    for text in scripts(events):
        if m := SETTLE.match(text):
            out[int(m[1])] = (m[2] == "true", json.loads(m[3]))
    return out


def deliveries(events: list[dict], callback: int) -> list[dict]:
    out = []
    for text in scripts(events):
        if (m := RUN_EACH.match(text)) and int(m[1]) == callback:
            out += json.loads(m[2])
    return out


def page_files(built: Path) -> dict[str, bytes]:
    dist = built / "ui" / "dist"
    return {"/" + p.relative_to(dist).as_posix(): p.read_bytes() for p in dist.rglob("*") if p.is_file()}


RUN_ARGS = {"apiKey": GOOD_KEY, "apiEndpoint": f"http://127.0.0.1:{RELAY_PORT}/v1", "installCodex": True,
            "installCcswitch": False, "installPath": ""}


# ---------------------------------------------------------------------------------------------------
# Cases: each returns its problems.


def page_case(machine: Machine, relay: Relay) -> list[str]:
    files = page_files(machine.built)
    index = files["/index.html"].decode()
    named = re.findall(r'(?:src|href)="(/assets/[^"]+)"', index)
    main_script = next(n for n in named if n.endswith(".js"))
    named += ["/assets/" + n for n in re.findall(r"(window-[\w-]+\.js)", files[main_script].decode())]
    script = [("fetch", path) for path in ["/index.html", *dict.fromkeys(named)]] + [
        ("fetch", "/abc"),
        ("fetch", "https://elsewhere.example/index.html"),
        ("navigate", "https://elsewhere.example/"),
        ("navigate", "file:///C:/users/dropped.html"),
        ("navigate", ORIGIN + "/assets/x"),
        ("newwindow", "ftp://elsewhere.example/"),
        invoke(1, "get_system_info"),
        ("wait", "settle(1,"),
        invoke(2, "validate_api_key", {"apiKey": GOOD_KEY}),
        invoke(3, "validate_api_key", {"apiKey": "sk-wrong"}),
        invoke(4, "validate_api_key"),
        invoke(5, "get_system_info", sender="https://elsewhere.example/index.html"),
        post({"kind": "invoke", "id": 6}),
        ("post", PAGE, "{not json"),
        invoke(7, "no_such_command"),
        invoke(8, "window:set_size", {"label": "main"}),
        ("wait", "settle(3,"),
        ("wait", "settle(2,"),
        invoke(10, "run_installation", RUN_ARGS | {"onProgress": "__CHANNEL__:5"}),
        ("wait", "settle(10,"),
        # A page replaced mid-run: what the old page's run still sends is dropped.
        invoke(11, "run_installation", RUN_ARGS | {"onProgress": "__CHANNEL__:6"}),
        ("wait", "runEach(6,"),
        ("reload",),
        invoke(1, "get_system_info"),
        # Tab past the page's last control, then Shift+Tab past its first.
        ("tabout", "1"),
        ("sleep", "300"),
        ("tabout", "2"),
        ("sleep", "6000"),
        invoke(2, "window:close", {"label": "main"}),
    ]
    proc, events, out = machine.run("page", script)
    problems = []
    if proc.returncode != 0:
        problems.append(f"exit {proc.returncode}: {proc.stderr.decode(errors='replace')[-800:]}")
    if any(e["event"] == "unexpected" for e in events):
        problems.append("the program called a method the stand-in does not implement")

    create = next((e for e in events if e["event"] == "create"), {})
    if create.get("runtimeType") != 1 or not create.get("targetVersion"):
        problems.append(f"the runtime was not started as a fixed-version one with a target version: {create}")
    if create.get("userDataFolder") != machine.local_app_data + "\\com.brisel.installer\\WebView2":
        problems.append(f"user data folder: {create.get('userDataFolder')}")
    bridge = next((e["script"] for e in events if e["event"] == "bridge"), "")
    if '"transport":"chrome.webview"' not in bridge:
        problems.append("the page's bridge does not use chrome.webview")
    wanted = {"AreHostObjectsAllowed": False, "AreDefaultContextMenusEnabled": False, "IsZoomControlEnabled": False,
              "IsStatusBarEnabled": False, "AreBrowserAcceleratorKeysEnabled": False, "AreDevToolsEnabled": True,
              "AreDefaultScriptDialogsEnabled": False}
    got = {e["name"]: e["value"] for e in events if e["event"] == "setting"}
    if any(got.get(k) != v for k, v in wanted.items()):
        problems.append(f"view settings: {got}")
    if [e["uri"] for e in events if e["event"] == "filter"] != [ORIGIN + "/*"]:
        problems.append("the page's requests are not filtered to its origin")

    fetched = [e for e in events if e["event"] == "fetch"]
    types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css"}
    for e in fetched:
        uri = e["uri"]
        if not uri.startswith(ORIGIN + "/"):
            if e["answered"]:
                problems.append(f"a foreign address was answered: {uri}")
            continue
        path = uri[len(ORIGIN):]
        expect = files.get(path, files["/index.html"])
        kind = types[Path(path if path in files else "/index.html").suffix]
        body = Path(out / Path(e["file"].replace("\\", "/")).name).read_bytes()
        if e["status"] != 200 or e["headers"] != f"Content-Type: {kind}" or body != expect:
            problems.append(f"{path}: {e['status']} {e['headers']!r}, {len(body)} bytes, expected {len(expect)}")
    asked = {e["uri"][len(ORIGIN):] for e in fetched if e["uri"].startswith(ORIGIN)}
    if not {"/index.html", *named, "/abc"} <= asked or len(named) < 3:
        problems.append(f"not every file the page names was fetched: {sorted(asked)} of {named}")

    navigations = {e["uri"]: e["cancelled"] for e in events if e["event"] == "navigation"}
    for uri, cancelled in [(PAGE, False), ("https://elsewhere.example/", True),
                           ("file:///C:/users/dropped.html", True), (ORIGIN + "/assets/x", False)]:
        if navigations.get(uri) != cancelled:
            problems.append(f"navigation to {uri}: cancelled {navigations.get(uri)}, expected {cancelled}")
    if next((e["handled"] for e in events if e["event"] == "new window"), None) is not True:
        problems.append("a new window was not kept from opening")

    # The first page's answers, up to the reload.
    reload_at = next(i for i, e in enumerate(events) if e["event"] == "step" and e["verb"] == "reload")
    before, after = events[:reload_at], events[reload_at:]
    answers = settled(before)
    system = answers.get(1, (False, {}))
    if system[0] is not True or system[1].get("os") != "windows" or system[1].get("arch") != "x86_64":
        problems.append(f"get_system_info: {system}")
    if answers.get(2) != (True, {"valid": True, "endpoint": f"http://127.0.0.1:{RELAY_PORT}/v1", "username": None,
                                 "message": "验证成功"}):
        problems.append(f"validate_api_key with the good key: {answers.get(2)}")
    if answers.get(3, (None, {}))[1].get("valid") is not False:
        problems.append(f"validate_api_key with a wrong key: {answers.get(3)}")
    if answers.get(4) != (False, "invalid args `apiKey` for command `validate_api_key`: "
                                 "command validate_api_key missing required key apiKey"):
        problems.append(f"validate_api_key without a key: {answers.get(4)}")
    for ignored in (5, 6):
        if ignored in answers:
            problems.append(f"call {ignored} should have been ignored: {answers[ignored]}")
    if answers.get(7) != (False, "Command no_such_command not found"):
        problems.append(f"unknown command: {answers.get(7)}")
    if answers.get(8) != (False, "Command window:set_size not allowed by ACL"):
        problems.append(f"refused window operation: {answers.get(8)}")
    if relay.seen.count(f"Bearer {GOOD_KEY}") < 1 or "Bearer sk-wrong" not in relay.seen:
        problems.append(f"the relay saw {relay.seen}")

    # The whole run: records numbered from 0, the end marker last, all before the answer.
    envelopes = deliveries(before, 5)
    records = [e for e in envelopes if "message" in e]
    if [e["index"] for e in envelopes] != list(range(len(envelopes))) or not envelopes[-1:] or \
            envelopes[-1] != {"end": True, "index": len(records)} or len(records) < 3:
        problems.append(f"the run's deliveries: {envelopes}")
    elif records[0]["message"]["taskId"] != "codex" or records[-1]["message"]["taskId"] != "cleanup":
        problems.append(f"the run's records: {[r['message'] for r in records]}")
    texts = scripts(before)
    end_at = max((i for i, t in enumerate(texts) if t.startswith("window.__INSTALLER_HOST__.runEach(5,")), default=-1)
    answer_at = next((i for i, t in enumerate(texts) if t.startswith("window.__INSTALLER_HOST__.settle(10,")), -1)
    if not 0 <= end_at < answer_at:
        problems.append("the run's answer came before its end marker")
    calls = [json.loads(line) for line in (out / "calls.jsonl").read_text(encoding="utf-8").splitlines()] \
        if (out / "calls.jsonl").exists() else []
    if not any(c["program"] == "winget" and "install" in c["args"] for c in calls):
        problems.append(f"the run did not reach the fake winget: {calls}")

    # After the reload only the new page's call is answered.
    late = settled(after)
    if set(late) != {1, 2} or late[1][1].get("os") != "windows":
        problems.append(f"after the page was replaced: answers {late}")
    if deliveries(after, 6):
        problems.append("records of the replaced page's run reached the new page")

    # The keyboard that leaves the view comes back into the page, at the end it went out of.
    for reason in (1, 2):
        out_at = next((i for i, e in enumerate(events) if e["event"] == "tab out" and e["reason"] == reason), None)
        if out_at is None or events[out_at]["handled"] is not True:
            problems.append(f"leaving the view (reason {reason}) was not handled: {events[out_at:out_at + 1]}")
        elif not any(e["event"] == "focus" and e["reason"] == reason for e in events[out_at:]):
            problems.append(f"the focus was not moved back into the page (reason {reason})")
    return problems


def window_case(machine: Machine, relay: Relay) -> list[str]:
    """Found through the registry (32-bit view, REG_EXPAND_SZ); the window under Xvfb; maximise from the
    title bar and restore; minimise; closing mid-run."""
    # As the updater may write it: in the 32-bit view, with a variable to expand.
    machine.reg("add", RUNTIME_KEY, "/v", "EBWebView", "/t", "REG_EXPAND_SZ", "/d", r"%STANDIN_RUNTIMES%\current",
                "/reg:32", "/f")
    try:
        double_press = {"kind": "drag", "button": 0, "clicks": 2,
                        "chain": [{"tag": "header", "mark": "", "href": False, "editable": False}]}
        script = [("window",), post(double_press), ("window",), post(double_press), ("window",),
                  invoke(1, "window:minimize", {"label": "main"}), ("wait", "settle(1,"), ("window",),
                  invoke(2, "run_installation", RUN_ARGS | {"onProgress": "__CHANNEL__:3"}),
                  ("wait", "runEach(3,"), invoke(4, "window:close", {"label": "main"}), ("sleep", "20000")]
        began = time.monotonic()
        proc, events, _ = machine.run("window", script, runtime=None,
                                      extra={"STANDIN_RUNTIMES": windows_path(machine.runtimes)})
        took = time.monotonic() - began
    finally:
        machine.reg("delete", RUNTIME_KEY, "/f", "/reg:32")
    problems = []
    create = next((e for e in events if e["event"] == "create"), {})
    if create.get("runtimeType") != 0:
        problems.append(f"the per-user installation was not used: {create}")
    shown = [e for e in events if e["event"] == "window"]
    if len(shown) < 5:
        return problems + [f"window facts missing: {shown}; exit {proc.returncode}"]
    first = shown[1]
    style = first["style"] & 0xFFFFFFFF
    if (first["width"], first["height"], first["clientWidth"], first["clientHeight"]) != (800, 600, 800, 600):
        problems.append(f"size: {first}")
    if not style & WS_POPUP or style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX) or not style & WS_MINIMIZEBOX:
        problems.append(f"style {style:#x}: a popup without caption or sizing border, with a minimise box")
    if (first["left"], first["top"]) != (first["workLeft"] + (first["workWidth"] - 800) // 2,
                                         first["workTop"] + (first["workHeight"] - 600) // 2):
        problems.append(f"not centred on the work area: {first}")
    if not first["icon"] or first["title"] != "Codex & CC-switch 安装程序" or not first["visible"]:
        problems.append(f"icon or title: {first}")
    if first["classStyle"] & 0x20000 == 0:
        problems.append("no drop shadow")
    # The theme's background from the first frame; the window shows once the page draws, not before.
    if shown[0]["visible"] or shown[0]["background"] != 0xF8FAFF:
        problems.append(f"before the page: visible {shown[0]['visible']}, background {shown[0]['background']:#08x}")
    # A double click on the title bar maximises to the work area (never over the taskbar) and restores.
    zoomed, restored = shown[2], shown[3]
    if (zoomed["left"], zoomed["top"], zoomed["width"], zoomed["height"]) != \
            (zoomed["workLeft"], zoomed["workTop"], zoomed["workWidth"], zoomed["workHeight"]):
        problems.append(f"maximised: {zoomed}")
    if (restored["left"], restored["top"], restored["width"], restored["height"]) != \
            (first["left"], first["top"], 800, 600):
        problems.append(f"restored: {restored}")
    if not shown[4]["iconic"]:
        problems.append(f"not minimised: {shown[4]}")
    if proc.returncode != 0 or took > 15:
        problems.append(f"closing mid-run: exit {proc.returncode} after {took:.1f} s")
    if 2 in settled(events):
        problems.append("the run answered: the window did not close mid-run")
    if not any(e["event"] == "closed" for e in events):
        problems.append("the view was not closed before the process ended")
    if not deliveries(events, 3):
        problems.append("the run had not started when the window closed")
    return problems


def startup_cases(machine: Machine, relay: Relay) -> list[str]:
    """No usable runtime, or a web process lost before the first page: the text, 101, nothing written."""
    problems = []
    alone = machine.work / "alone"
    for name, runtime, text in [("missing", None, MISSING_TEXT), ("too_old", "too_old", TOO_OLD_TEXT)]:
        shutil.rmtree(alone, ignore_errors=True)
        alone.mkdir()
        shutil.copy(machine.exe, alone)
        shutil.rmtree(machine.user_data, ignore_errors=True)
        env = machine.env | ({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(machine.runtimes / runtime)}
                             if runtime else {})
        proc = subprocess.run(["wine", str(alone / machine.exe.name)], env=env, capture_output=True, timeout=120,
                              cwd=alone)
        stderr = proc.stderr.decode("utf-8", errors="replace")
        if proc.returncode != 101 or f"{text} https://developer.microsoft.com/microsoft-edge/webview2/" not in stderr:
            problems.append(f"{name}: exit {proc.returncode}, stderr {stderr[-500:]!r}")
        if sorted(p.name for p in alone.iterdir()) != [machine.exe.name] or machine.user_data.exists():
            problems.append(f"{name}: something was written: {sorted(p.name for p in alone.iterdir())}")
    proc, events, _ = machine.run("lost_before_first_page", [("window",)], extra={"STANDIN_LOSE_FIRST": "1"})
    if proc.returncode != 101 or "the web process was terminated" not in proc.stderr.decode(errors="replace"):
        problems.append(f"web process lost before the first page: exit {proc.returncode}")
    # The product build says so in a message box of its own, over the desktop (Xvfb here), with the
    # system's code, after trying a few times.
    proc, events, _ = machine.run("product_cannot_start", [], exe=machine.product_exe,
                                  extra={"STANDIN_FAIL": "environment:80004005:always"})
    boxes = [e for e in events if e["event"] == "box"]
    tries = sum(e["event"] == "create" for e in events)
    if proc.returncode != 101 or boxes != [{"event": "box", "title": "Codex & CC-switch 安装程序",
                                            "text": STARTUP_FAILED_TEXT, "owned": False}] or tries != 5:
        problems.append(f"a product build that cannot start: exit {proc.returncode}, {tries} tries, boxes {boxes}")
    return problems


def startup_retry_cases(machine: Machine, relay: Relay) -> list[str]:
    """What a real machine's runtime does on the way up: a creation that fails once at each stage
    (a copy closed a moment ago, an elevated copy alongside), a GPU and a utility process lost before
    the first page. The window comes up all the same."""
    problems = []
    page = [invoke(1, "get_system_info"), ("wait", "settle(1,"), invoke(2, "window:close", {"label": "main"}),
            ("sleep", "20000")]
    for name, extra, tries in [
        ("environment_fails_once", {"STANDIN_FAIL": "environment:8007139F:1"}, 2),
        ("controller_fails_once", {"STANDIN_FAIL": "controller:800700AA:1"}, 1),
        ("gpu_and_utility_lost_first", {"STANDIN_EXITS_FIRST": "6,4"}, 1),
    ]:
        proc, events, _ = machine.run(name, page, extra=extra)
        answer = settled(events).get(1, (False, {}))
        creates = sum(e["event"] == "create" for e in events)
        failed = [e["stage"] for e in events if e["event"] == "failed"]
        if proc.returncode != 0 or answer[0] is not True or answer[1].get("os") != "windows" or creates != tries or \
                failed != [s for s in ("environment", "controller") if s in extra.get("STANDIN_FAIL", "")]:
            problems.append(f"{name}: exit {proc.returncode}, {creates} environments, failed {failed}, "
                            f"answer {answer}, stderr {proc.stderr.decode(errors='replace')[-400:]!r}")
    return problems


def refused_script_case(machine: Machine, relay: Relay) -> list[str]:
    """The runtime refuses the script that carries a run's first records (it never calls its
    completion then): they come again, the rest follow, and the run is answered (here with the
    failed import: no CC-switch is installed)."""
    script = [invoke(1, "run_installation", RUN_ARGS | {"onProgress": "__CHANNEL__:5"}), ("wait", "settle(1,"),
              invoke(2, "window:close", {"label": "main"}), ("sleep", "20000")]
    proc, events, _ = machine.run("refused_script", script, extra={"STANDIN_REFUSE": "runEach(5,"})
    problems = []
    refused = [e["text"] for e in events if e["event"] == "refused"]
    envelopes = deliveries(events, 5)
    records = [e for e in envelopes if "message" in e]
    if not refused or proc.returncode != 0:
        problems.append(f"no script was refused, or exit {proc.returncode}: {refused}")
    if [e["index"] for e in envelopes] != list(range(len(envelopes))) or envelopes[-1:] != \
            [{"end": True, "index": len(records)}] or 1 not in settled(events):
        problems.append(f"after a refused script: deliveries {envelopes}, answer {settled(events).get(1)}")
    elif refused and (m := RUN_EACH.match(refused[0])) and envelopes[:len(json.loads(m[2]))] != json.loads(m[2]):
        problems.append("the refused records did not come again first")
    return problems


def executable_case(machine: Machine, relay: Relay) -> list[str]:
    """One GUI executable with its manifest, version information and icon, and no DLL of ours."""
    data = machine.exe.read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    subsystem = int.from_bytes(data[pe + 24 + 68:pe + 24 + 70], "little")
    problems = []
    if subsystem != 2:
        problems.append(f"PE subsystem {subsystem}, not a GUI program (2): a console window would open")
    for needle in [b"PerMonitorV2", b"<activeCodePage", b"UTF-8</activeCodePage>", b'level="asInvoker"',
                   b"Microsoft.Windows.Common-Controls", "1.0.0".encode("utf-16-le"),
                   "codex-ccswitch-installer-1.0.0-Windows.exe".encode("utf-16-le")]:
        if needle not in data:
            problems.append(f"missing from the executable's resources: {needle!r}")
    if b"WebView2Loader.dll" in data:
        problems.append("the executable names the loader DLL")
    # Only what every Windows 10 has: a DLL of a redistributable or an SDK would stop it there.
    for exe in (machine.exe, machine.product_exe):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True, text=True,
                              check=True).stdout
        imported = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        if not imported or imported - STOCK_WINDOWS_DLLS:
            problems.append(f"{exe.name} imports DLLs a stock Windows 10 lacks: {sorted(imported - STOCK_WINDOWS_DLLS)}"
                            f" (of {sorted(imported)})")
    print(f"codex-ccswitch-installer.exe: {len(data)} bytes (automation build)", flush=True)
    return problems


CASES = [("executable", executable_case), ("startup_without_runtime", startup_cases), ("page", page_case),
         ("window", window_case), ("startup_retries", startup_retry_cases), ("refused_script", refused_script_case)]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    source, build_dir = args.source_dir.resolve(), args.build_dir.resolve()
    if not shutil.which("wine") or not shutil.which("wineserver"):
        return skip("Wine is not installed (Debian packages wine and wine64, listed in scripts/install-deps.sh)")
    if not shutil.which("x86_64-w64-mingw32-g++-posix"):
        return skip("the MinGW-w64 compiler is not installed (g++-mingw-w64-x86-64-posix)")
    if not os.environ.get("DISPLAY"):
        return skip("no display: run under xvfb-run")
    if not list((source / ".tools/nuget/microsoft.web.webview2").glob("*/build/native/include/WebView2.h")):
        return skip("no WebView2 SDK in .tools/nuget: scripts/install-deps.sh restores it with the .NET SDK "
                    "(dotnet), which is not installed")

    began = time.monotonic()
    built = build(source, build_dir)
    print(f"built in {time.monotonic() - began:.1f} s", flush=True)
    relay = Relay()
    machine = Machine(build_dir / "wine-webview2", built)
    print(f"prefix ready after {time.monotonic() - began:.1f} s", flush=True)
    failed = []
    try:
        for name, case in CASES:
            if args.cases and name not in args.cases:
                continue
            t = time.monotonic()
            report_case(name, t, case(machine, relay), failed)
    finally:
        machine.stop()
        relay.stop()
    return finish(began, failed)


if __name__ == "__main__":
    sys.exit(main())
