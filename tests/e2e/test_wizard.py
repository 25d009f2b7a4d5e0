"""End-to-end tests: the real executable (automation build), the real window under Xvfb, the real
page and engine; only the relay, GitHub, the mirrors, the desktop programs and CC-switch are
stand-ins on loopback (tests/fixtures). Each test runs in a fresh sandbox (HOME, TMPDIR, XDG_*)."""
from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import (CONFIG, HOST, PACKAGE, RELAY_ENDPOINT, WINDOW_TITLE, Program, RecordingProxy, Sandbox, StandIns,
                     Wizard, artifacts_dir, build_target, expected_log_prefix, gnome_proxy_settings, program_path,
                     wait_until)

# Typed with spaces around it; "+", "/" and "=" exercise the deep link's percent-encoding.
KEY = "sk-e2e-Brisel+Key/2026="
PACKAGE_BYTES = PACKAGE.read_bytes()
VERSION = CONFIG["version"]
ASSET = f"CC-Switch-{VERSION}-Linux-x86_64.AppImage"
MIRROR_HOSTS = [f"{HOST}:{p}" for p in CONFIG["mirrors"]]
WEB_HOST = f"{HOST}:{CONFIG['web']}"
DOWNLOAD_URL = f"http://{WEB_HOST}/{CONFIG['repo']}/releases/download/{VERSION}/{ASSET}"
FALLBACK_URL = (f"http://{WEB_HOST}/{CONFIG['repo']}/releases/download/{CONFIG['fallbackVersion']}/"
                f"CC-Switch-{CONFIG['fallbackVersion']}-Linux-x86_64.AppImage")
DOWNLOAD_FAILED = "CC-switch 下载失败（已尝试 5 个源）。最后错误："

STANDINS: StandIns | None = None


def setUpModule():
    global STANDINS
    STANDINS = StandIns(KEY)


def tearDownModule():
    if STANDINS is not None:
        STANDINS.stop()


def pct(text: str) -> str:
    return urllib.parse.quote(text, safe="")


def claude_deep_link(key: str, endpoint: str) -> str:
    return ("ccswitch://v1/import?resource=provider&app=claude&name=Brisel"
            f"&homepage={pct(CONFIG['homepage'])}&apiKey={pct(key)}&endpoint={pct(endpoint)}&enabled=true")


def desktop_entry(target: Path) -> str:
    return ("[Desktop Entry]\nType=Application\nName=CC-Switch\nComment=Claude/Codex provider switcher\n"
            f'Exec="{target}" %u\nIcon=cc-switch\nTerminal=false\nCategories=Utility;Development;\n'
            "MimeType=x-scheme-handler/ccswitch;\n")


def happy_log(home: Path, sources: list[str]) -> list[str]:
    """The log of a successful run in which `sources` (hosts, in order) were tried and the last
    one delivered the package."""
    lines = ["开始安装...", "开始安装 CC-switch...", "正在获取 CC-switch 最新版本...", f"最新版本资源：{ASSET}"]
    for i, host in enumerate(sources, start=1):
        lines += [f"尝试下载源 {i}/5：{host}", "下载完成：0.0 MB"]
        if i < len(sources):
            lines.append(f"源 {host} 失败，换下一个…")
    return lines + [
        "正在安装 CC-switch（Linux AppImage）...",
        f"CC-switch 已安装：{home}/.local/bin/cc-switch.AppImage",
        "CC-switch 安装完成",
        "正在把 Brisel 导入 CC-switch（会唤起 CC-switch 窗口）...",
        "导入 Claude Code 供应商...",
        "已发送导入请求，请在弹出的 CC-switch 中确认",
        "正在清理临时文件...",
        "临时文件清理完成",
        "安装完成！",
    ]


def log_texts(lines: list[str]) -> list[str]:
    return [expected_log_prefix(line)[1] for line in lines]


def fail_every_source() -> None:
    """Each download source fails, each in its own way; the release lookup still answers."""
    for target, mode in [("mirror1", "status500"), ("mirror2", "refuse"), ("mirror3", "wrong_bytes"),
                         ("mirror4", "truncated"), ("web", "status404")]:
        STANDINS.mode(target, mode)


class WizardCase(unittest.TestCase):
    """A fresh sandbox and a fresh program for every test; the stand-ins are repaired first."""

    maxDiff = None

    def setUp(self):
        self.started = time.monotonic()
        STANDINS.reset()
        self.name = self.id().split(".", 1)[1]
        self.artifacts = artifacts_dir() / self.name
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.sandbox = Sandbox(self.name.replace(".", "-"))
        self.addCleanup(self._finish_sandbox)
        self.sandbox.extra_env.update(self.desktop_environment())
        self.program = Program(self.sandbox, self.artifacts, self.program_binary())
        self.addCleanup(self._finish_program)
        self.w = Wizard(self.program, self.artifacts)
        self.w.wait_screen("key", 20)
        self.program.remember_helpers()

    def desktop_environment(self) -> dict[str, str]:
        """Environment of the desktop session the program starts in; none by default."""
        return {}

    def program_binary(self) -> Path | None:
        """What WebKitWebDriver starts: the program itself unless a test wraps it."""
        return None

    def _failed(self) -> bool:
        result = getattr(self._outcome, "result", None)
        return result is not None and any(t is self for t, _ in result.errors + result.failures)

    def _finish_program(self):
        if self._failed() and self.program.alive():
            try:
                self.w.screenshot("at-failure")
            except Exception:  # the failure itself is what matters
                pass
        STANDINS.release()
        self.program.stop()
        print(f"\n  [{self.name}] program start to WebDriver session {self.program.session_seconds:.2f} s, "
              f"test {time.monotonic() - self.started:.1f} s", file=sys.stderr)

    def _finish_sandbox(self):
        if self.sandbox.records.exists():
            shutil.copytree(self.sandbox.records, self.artifacts / "records", dirs_exist_ok=True)
        self.sandbox.remove()

    # Shared road
    @property
    def home(self) -> Path:
        return self.sandbox.home

    def assert_fits_window(self, screen: str) -> None:
        """Every visible button (and on the key screen the version line) lies inside 800x600."""
        boxes = self.w.s.execute("""
            const inside = [];
            const items = [...document.querySelectorAll('button')];
            const version = document.querySelector('[data-testid="version-line"]');
            if (version) items.push(version);
            for (const e of items) {
              if (e.getClientRects().length === 0) continue;
              const r = e.getBoundingClientRect();
              inside.push({text: (e.textContent.trim() || e.getAttribute('aria-label') || e.tagName),
                           left: r.left, top: r.top, right: r.right, bottom: r.bottom});
            }
            return {boxes: inside, w: window.innerWidth, h: window.innerHeight};""")
        self.assertEqual((boxes["w"], boxes["h"]), (800, 600), f"{screen}: page viewport")
        self.assertTrue(boxes["boxes"], f"{screen}: no buttons found")
        for b in boxes["boxes"]:
            with self.subTest(screen=screen, element=b["text"]):
                self.assertGreaterEqual(b["left"], 0)
                self.assertGreaterEqual(b["top"], 0)
                self.assertLessEqual(b["right"], 800)
                self.assertLessEqual(b["bottom"], 600)

    def pass_key(self, typed: str) -> None:
        self.w.submit_key(typed)

    def to_endpoint_screen(self) -> None:
        self.pass_key(f"  {KEY}  ")
        self.w.accept_agreement()
        self.w.wait_linux_components()
        self.w.click("下一步")
        self.w.wait_screen("endpoint")

    def start_installation(self) -> None:
        """From the endpoint screen: start, open the log panel and record the log as it grows."""
        self.w.click("开始安装")
        self.w.wait_screen("progress")
        self.w.start_log_recorder()
        toggle = self.w.by_testid("log-toggle")
        self.assertEqual(toggle.property("innerText").split(), ["安装日志", "展开"])
        toggle.click()

    def download_bar(self) -> str | None:
        """Width of the CC-switch row's progress bar, while the row is running."""
        return self.w.s.execute(
            "const f = document.querySelector('[data-testid=task-ccswitch] [data-testid=task-bar-fill]');"
            "return f ? f.style.width : null;")

    def task_states(self) -> list[tuple[str, str, str]]:
        return [tuple(r) for r in self.w.s.execute("""
            return [...document.querySelectorAll('[data-testid^="task-"]')]
              .filter((e) => /^task-(codex|ccswitch|config|cleanup)$/.test(e.getAttribute('data-testid')))
              .map((e) => [e.getAttribute('data-testid').slice(5), e.getAttribute('data-status'),
                           e.innerText.replace(/\\s+/g, ' ').trim()]);""")]

    def assert_installed(self) -> None:
        target = self.home / ".local" / "bin" / "cc-switch.AppImage"
        self.assertTrue(target.is_file(), "cc-switch.AppImage not installed")
        self.assertEqual(hashlib.sha256(target.read_bytes()).hexdigest(),
                         hashlib.sha256(PACKAGE_BYTES).hexdigest(), "installed bytes differ from the served package")
        self.assertTrue(os.access(target, os.X_OK), "installed cc-switch.AppImage is not executable")
        entry = self.home / ".local" / "share" / "applications" / "cc-switch.desktop"
        self.assertEqual(entry.read_bytes(), desktop_entry(target).encode(), "desktop entry")
        self.assertEqual(self.sandbox.calls("update-desktop-database"),
                         [[str(self.home / ".local" / "share" / "applications")]])
        self.assertEqual(self.sandbox.calls("xdg-mime"),
                         [["default", "cc-switch.desktop", "x-scheme-handler/ccswitch"]])
        starts = wait_until(self.sandbox.ccswitch_starts, 5, "CC-switch to be started")
        self.assertEqual(starts, [{"argc": 0, "exe": str(target), "args": []}], "CC-switch starts")
        self.assertFalse((self.sandbox.tmp / "codex-installer").exists(), "temporary directory left behind")

    def assert_claude_link_opened(self) -> None:
        calls = self.sandbox.calls("xdg-open")
        self.assertEqual(len(calls), 1, f"xdg-open calls: {calls}")
        self.assertEqual(len(calls[0]), 1, "xdg-open takes the URL as its only argument")
        url = calls[0][0]
        self.assertEqual(url, claude_deep_link(KEY, RELAY_ENDPOINT))
        # Decoded, parameter by parameter, in order.
        parts = urllib.parse.urlsplit(url)
        self.assertEqual((parts.scheme, parts.netloc, parts.path), ("ccswitch", "v1", "/import"))
        self.assertEqual(urllib.parse.parse_qsl(parts.query, keep_blank_values=True), [
            ("resource", "provider"), ("app", "claude"), ("name", "Brisel"), ("homepage", CONFIG["homepage"]),
            ("apiKey", KEY), ("endpoint", RELAY_ENDPOINT), ("enabled", "true")])

    def finish_and_close(self) -> None:
        self.w.click_to_exit(self.w.button("完成并关闭"), timeout=5)


class HappyPath(WizardCase):
    def test_whole_installation_through_six_screens(self):
        w = self.w
        STANDINS.mode("mirror1", "hold")  # half the package, the rest once the screenshot is taken

        # 0: key, typed with spaces around it
        self.assertEqual(w.text_of("version-line"), "v1.0.0 · Powered by Brisel")
        self.assert_fits_window("key")
        w.screenshot("screen-1-key")
        field = w.by_testid("key-input")
        field.send_keys(f"  {KEY}  ")
        self.assertEqual(field.property("value"), f"  {KEY}  ", "the field shows the key as typed")
        w.click("验证并开始安装")

        # 1: agreement
        w.wait_screen("agreement")
        self.assertEqual(STANDINS.state()["authorizations"], [f"Bearer {KEY}"], "trimmed key sent once")
        self.assert_fits_window("agreement")
        w.screenshot("screen-2-agreement")
        w.accept_agreement()

        # 2: components, Linux: only CC-switch
        w.wait_linux_components()
        self.assertEqual(w.s.execute("return [...document.querySelectorAll('[data-testid^=\"component-\"]')]"
                                     ".filter(e => e.tagName === 'LABEL').map(e => e.getAttribute('data-testid'));"),
                         ["component-ccswitch"])
        self.assertFalse(w.has_text("Codex 桌面端"))
        self.assertTrue(w.by_testid("component-ccswitch-checkbox").property("checked"))
        self.assertEqual(w.text_of("components-total"), "约 50 MB")
        self.assert_fits_window("components")
        w.screenshot("screen-3-components")
        w.click("下一步")

        # 3: endpoint, from the key check; test the connection
        w.wait_screen("endpoint")
        self.assertEqual(w.by_testid("endpoint-input").property("value"), RELAY_ENDPOINT)
        self.assertEqual(w.by_testid("endpoint-key").property("value"), KEY)
        self.assertEqual(w.text_of("test-result"), '点击"测试连接"验证配置是否正确')
        w.click("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.assertEqual(STANDINS.state()["authorizations"], [f"Bearer {KEY}"] * 2)
        self.assert_fits_window("endpoint")
        w.screenshot("screen-4-endpoint")

        # 4: installation
        self.start_installation()
        # The rows' names alone: on a quick machine the download row already shows its figures.
        names = w.s.execute("return [...document.querySelectorAll('.task-row')]"
                            ".map((e) => [e.dataset.testid.slice(5), e.querySelector('.task-name').innerText]);")
        self.assertEqual([tuple(n) for n in names],
                         [("ccswitch", "下载并安装 CC-switch"), ("config", "导入 Brisel 到 CC-switch"),
                          ("cleanup", "清理临时文件")])
        wait_until(lambda: any("尝试下载源 1/5" in line for line in w.recorded_log()), 15, "the first download source")
        share = int(len(PACKAGE_BYTES) // 2 / len(PACKAGE_BYTES) * 90)
        wait_until(lambda: self.download_bar() == f"{share}%", 15, f"the download row at {share}%")
        self.assertEqual(w.text_of("overall-percent"), f"{int(share / 3 + 0.5)}%")  # three rows, halves up
        self.assert_fits_window("progress")
        w.screenshot("screen-5-progress")
        self.assertEqual(w.screen(), "progress")
        STANDINS.release()

        # 5: completion
        w.wait_screen("completion", 60)
        self.assertEqual(log_texts(w.recorded_log()), happy_log(self.home, [MIRROR_HOSTS[0]]))
        self.assertEqual(w.recorded_tasks(), [["task-ccswitch", "completed"], ["task-config", "completed"],
                                              ["task-cleanup", "completed"]])
        self.assertEqual(w.text_of("screen-completion").split(" 下一步：")[0],
                         "安装完成 所有组件已安装，Brisel 已导入 CC-switch "
                         "CC-switch 配置工具 已安装并导入 Brisel Brisel 供应商 已通过 CC-switch 导入并设为当前")
        self.assertTrue(w.has_text("CC-switch 已自动打开并显示 Brisel 供应商，点击其中的「测试连接」即可开始使用。 "
                                   "若 CC-switch 未弹出，请从开始菜单手动打开。"))
        self.assertEqual(len(w.all_by_testid("summary-codex")), 0)
        self.assert_fits_window("completion")
        w.screenshot("screen-6-completion")

        # What the installation left on the system
        self.assert_installed()
        self.assert_claude_link_opened()
        api = STANDINS.requests("api")
        self.assertEqual([(r["path"], r["userAgent"], r["accept"]) for r in api],
                         [(f"/repos/{CONFIG['repo']}/releases/latest", "cc-switch-installer",
                           "application/vnd.github+json")])
        self.assertEqual([r["path"] for r in STANDINS.requests("mirror1")], ["/" + DOWNLOAD_URL])
        for other in ("mirror2", "mirror3", "mirror4", "web"):
            self.assertEqual(STANDINS.requests(other), [], f"{other} contacted although the first mirror delivered")

        self.finish_and_close()


class KeyChecks(WizardCase):
    def test_refused_key_shows_message_and_stays(self):
        w = self.w
        w.submit_key("sk-not-this-one")
        wait_until(lambda: w.text_of("key-error") == "API Key 无效（HTTP 401）", 15, "the refusal under the field")
        self.assertEqual(w.screen(), "key")
        self.assertEqual(w.step(), 0)
        self.assertEqual(STANDINS.state()["authorizations"], ["Bearer sk-not-this-one"])
        self.assertEqual(w.by_testid("key-input").property("value"), "sk-not-this-one", "the key stays in the field")
        w.screenshot("refused-key")
        w.by_testid("key-input").send_keys("x")
        wait_until(lambda: w.text_of("key-error") is None, 5, "the message to go at the first keystroke")

    def test_unreachable_relay(self):
        w = self.w
        STANDINS.mode("relay", "refuse")
        w.submit_key(KEY)
        wait_until(lambda: w.text_of("key-error") == "无法连接到 API 服务器", 20,
                   "the connection failure under the field")
        self.assertEqual((w.screen(), w.step()), ("key", 0))
        w.screenshot("relay-unreachable")

        # Back up: the key passes; a typed endpoint that nobody serves fails its connection test.
        STANDINS.mode("relay", "ok")
        self.to_endpoint_screen()
        field = w.by_testid("endpoint-input")
        field.clear()
        closed = f"http://{HOST}:{CONFIG['closed']}/v1"
        field.send_keys(closed)
        w.click("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接失败，请检查端点地址或 API Key", 20, "the failed test line")
        self.assertEqual(w.screen(), "endpoint")
        w.screenshot("endpoint-unreachable")


class DownloadSources(WizardCase):
    def test_all_sources_fail_then_retry_after_repair(self):
        w = self.w
        fail_every_source()
        self.to_endpoint_screen()
        self.start_installation()

        wait_until(lambda: w.text_of("error-box") is not None, 60, "the error box")
        message = w.text_of("error-text")
        self.assertTrue(message.startswith(DOWNLOAD_FAILED), f"error text: {message!r}")
        # The last error is that of the direct address, tried last, which answered 404.
        self.assertIn("404", message[len(DOWNLOAD_FAILED):])
        self.assertEqual(w.text_of("error-box"), f"安装失败 {message} 重试")
        self.assertEqual(w.text_of("screen-title"), "安装未完成")
        self.assertEqual(self.task_states(), [("ccswitch", "error", "下载并安装 CC-switch 失败"),
                                              ("config", "pending", "导入 Brisel 到 CC-switch"),
                                              ("cleanup", "completed", "清理临时文件 完成")])
        log = log_texts(w.recorded_log())
        hosts = MIRROR_HOSTS + [WEB_HOST]
        tried = [line for line in log if line.startswith(("尝试下载源", "源 "))]
        self.assertEqual(tried, [x for i, h in enumerate(hosts, 1)
                                 for x in (f"尝试下载源 {i}/5：{h}", f"源 {h} 失败，换下一个…")])
        self.assertEqual(log[-3:], ["正在清理临时文件...", "临时文件清理完成", f"错误：{message}"])
        self.assertFalse((self.sandbox.tmp / "codex-installer").exists(), "temporary directory left after failure")
        self.assertFalse((self.home / ".local" / "bin" / "cc-switch.AppImage").exists())
        self.assertEqual(self.sandbox.calls("xdg-open"), [], "no import after a failed download")
        # The failed CC-switch row keeps the share of the file that the sources left on disk (below 90,
        # the file was never whole; the row shows no bar then), config is at 0 and cleanup at 100: the
        # overall figure is their mean, from 33 % up to below 63 %.
        overall = w.text_of("overall-percent")
        self.assertRegex(overall, r"^\d+%$")
        self.assertTrue(33 <= int(overall[:-1]) < 63, f"overall progress {overall}")
        self.assert_fits_window("progress-failed")
        w.screenshot("failure")

        # Repair the stand-ins and retry: a fresh run from an empty log reaches the completion screen.
        STANDINS.reset()
        w.click("重试")
        w.wait_screen("completion", 60)
        self.assertEqual(log_texts(w.recorded_log()), happy_log(self.home, [MIRROR_HOSTS[0]]))
        self.assert_installed()
        self.assert_claude_link_opened()
        w.screenshot("completion-after-retry")

    def test_mirror_with_wrong_bytes_is_passed_over(self):
        w = self.w
        STANDINS.mode("mirror1", "wrong_bytes")
        self.to_endpoint_screen()
        self.start_installation()
        w.wait_screen("completion", 60)
        self.assertEqual(log_texts(w.recorded_log()), happy_log(self.home, MIRROR_HOSTS[:2]))
        self.assertEqual(len(STANDINS.requests("mirror1")), 1)
        self.assertEqual([r["path"] for r in STANDINS.requests("mirror2")], ["/" + DOWNLOAD_URL])
        for other in ("mirror3", "mirror4", "web"):
            self.assertEqual(STANDINS.requests(other), [], f"{other} contacted")
        self.assert_installed()  # the good bytes, not the mirror's
        self.assert_claude_link_opened()

    def test_paced_download_row_shows_size_speed_and_time_left(self):
        w = self.w
        STANDINS.mode("mirror1", "trickle")  # the package in twelve pieces, half a second apart
        self.to_endpoint_screen()
        self.start_installation()
        total = len(PACKAGE_BYTES)
        figures = re.compile(rf"(\d+) B / {total} B · (\d+) B/s · 剩余约 (\d+) 秒")
        seen: list[tuple[int, int, int]] = []

        def rising() -> bool:
            text = w.s.execute("const e = document.querySelector("
                               "'[data-testid=task-ccswitch] [data-testid=task-download]');"
                               "return e ? e.textContent : null;")
            m = figures.fullmatch(text or "")
            if m and (not seen or seen[-1] != tuple(map(int, m.groups()))):
                seen.append(tuple(map(int, m.groups())))
            return len({received for received, _, _ in seen}) >= 3

        wait_until(rising, 30, "the download row's size, speed and time left, three times rising")
        self.assert_fits_window("progress")
        w.screenshot("download-figures")
        received = [r for r, _, _ in seen]
        self.assertEqual(received, sorted(received), f"the bytes only grow: {seen}")
        self.assertTrue(all(0 < r < total and speed > 0 and left > 0 for r, speed, left in seen), seen)
        w.wait_screen("completion", 60)
        self.assertEqual(log_texts(w.recorded_log()), happy_log(self.home, MIRROR_HOSTS[:1]))
        self.assert_installed()

    def test_silent_mirror_is_given_up_and_the_next_resumes(self):
        w = self.w
        STANDINS.mode("mirror1", "silent")  # half the package, then nothing on the open connection
        self.to_endpoint_screen()
        self.start_installation()
        w.wait_screen("completion", 90)
        expected = happy_log(self.home, MIRROR_HOSTS[:2])
        expected.remove("下载完成：0.0 MB")  # the silent mirror never completed its body
        self.assertEqual(log_texts(w.recorded_log()), expected)
        (silent,) = STANDINS.requests("mirror1")
        (resumed,) = STANDINS.requests("mirror2")
        self.assertEqual(resumed["path"], "/" + DOWNLOAD_URL)
        self.assertEqual(resumed["range"], f"bytes={len(PACKAGE_BYTES) // 2}-", "only the rest is asked for")
        # Given up by the 30-second low-speed rule, long before the 600-second request limit.
        self.assertGreater(resumed["time"] - silent["time"], 25)
        self.assertLess(resumed["time"] - silent["time"], 45)
        for other in ("mirror3", "mirror4", "web"):
            self.assertEqual(STANDINS.requests(other), [], f"{other} contacted")
        self.assert_installed()  # the two halves make the whole, checked package
        self.assert_claude_link_opened()

    def test_failed_lookup_falls_back_to_builtin_release(self):
        w = self.w
        STANDINS.mode("api", "refuse")  # the mirrors in front of it answer 502
        self.to_endpoint_screen()
        self.start_installation()
        w.wait_screen("completion", 60)
        log = log_texts(w.recorded_log())
        fallback = [line for line in log if line.startswith("获取最新版失败（")]
        self.assertEqual(len(fallback), 1, log)
        self.assertRegex(fallback[0], r"^获取最新版失败（访问 GitHub API 失败: .+），回退到内置版本 v3\.16\.2$")
        self.assertNotIn(f"最新版本资源：{ASSET}", log)
        self.assertEqual([r["path"] for r in STANDINS.requests("mirror1") if "releases/download" in r["path"]],
                         ["/" + FALLBACK_URL])
        self.assertEqual(len(STANDINS.requests("mirror1")), 2, "one lookup and one download through mirror 1")
        self.assert_installed()


BUNDLE_MAGIC = b"CCSWITCH-BUNDLE1"


def carries_package(program: Path) -> bool:
    """Whether the program's file ends with the trailer of a carried fallback package."""
    with program.open("rb") as f:
        f.seek(-len(BUNDLE_MAGIC), os.SEEK_END)
        return f.read() == BUNDLE_MAGIC


class BundledPackage(WizardCase):
    """The program carries the stand-ins' package as its built-in release (tests/e2e/CMakeLists.txt
    appends it to a copy of the automation build, as INSTALLER_BUNDLE_FALLBACK does)."""

    @classmethod
    def setUpClass(cls):
        if not carries_package(program_path()):
            if os.environ.get("E2E_BUNDLED") == "1":
                raise AssertionError(f"{program_path()} carries no package")
            raise unittest.SkipTest("the program carries no package (run_e2e.py --bundled)")

    def downloads(self) -> list[dict]:
        return [r for r in STANDINS.requests() if "/releases/download/" in r["path"]]

    def expected_log(self, ccswitch_line: str) -> list[str]:
        lines = happy_log(self.home, [])
        at = lines.index(f"最新版本资源：{ASSET}")
        return lines[:at] + [ccswitch_line] + lines[at + 1:]

    def test_every_source_down_installs_the_carried_package(self):
        w = self.w
        for target in ("api", "mirror1", "mirror2", "mirror3", "mirror4", "web"):
            STANDINS.mode(target, "refuse")
        self.to_endpoint_screen()
        self.start_installation()
        w.wait_screen("completion", 60)
        log = log_texts(w.recorded_log())
        line = next((x for x in log if x.startswith("获取最新版失败（")), "")
        self.assertRegex(line, r"^获取最新版失败（访问 GitHub API 失败: .+），"
                               r"回退到内置版本 v3\.16\.2（安装程序自带，无需下载）$")
        self.assertEqual(log, self.expected_log(line))
        self.assertEqual(self.downloads(), [], "a download was attempted")
        self.assert_installed()
        self.assert_claude_link_opened()
        w.screenshot("completion-from-carried-package")

    def test_lookup_answers_but_every_source_fails_installs_the_carried_package(self):
        w = self.w
        fail_every_source()
        self.to_endpoint_screen()
        self.start_installation()
        w.wait_screen("completion", 60)
        log = log_texts(w.recorded_log())
        lines = happy_log(self.home, [])
        tried = [x for x in log if x.startswith(("尝试下载源", "源 "))]
        hosts = MIRROR_HOSTS + [WEB_HOST]
        self.assertEqual(tried, [x for i, h in enumerate(hosts, 1)
                                 for x in (f"尝试下载源 {i}/5：{h}", f"源 {h} 失败，换下一个…")])
        instead = [x for x in log if x.startswith("CC-switch 下载失败（")]
        self.assertEqual(len(instead), 1, log)
        self.assertRegex(instead[0], r"^CC-switch 下载失败（已尝试 5 个源，最后错误：.*404.*），"
                                     r"改用安装程序自带的内置版本 v3\.16\.2$")
        at = log.index(instead[0])
        self.assertEqual(log[at + 1:], lines[lines.index("正在安装 CC-switch（Linux AppImage）..."):])
        self.assert_installed()
        self.assert_claude_link_opened()


class CloseMidDownload(WizardCase):
    def test_closing_the_window_during_a_download_ends_the_process_at_once(self):
        w = self.w
        STANDINS.mode("mirror1", "stall")
        # Every other source stalls too (the mirrors pass the origin's stall on), so that a source
        # the race measures beside the first can never finish the download before the window closes.
        STANDINS.mode("web", "stall")
        self.to_endpoint_screen()
        self.start_installation()
        wait_until(lambda: STANDINS.requests("mirror1"), 20, "the download to start")
        wait_until(lambda: any("尝试下载源 1/5" in line for line in w.recorded_log()), 10, "the download line")
        # The stand-in declared the package's length and sent half of it: the row shows that share. (A
        # whole answer that declares another length than the release publishes is refused at its head.)
        share = int(len(PACKAGE_BYTES) // 2 / len(PACKAGE_BYTES) * 90)
        wait_until(lambda: self.download_bar() == f"{share}%", 10, f"the download row at {share}%")
        w.screenshot("download-stalled")
        self.assertLess(w.click_to_exit(w.button("关闭")), 2.0, "the process outlived its window")
        ended = time.time()
        STANDINS.release()
        time.sleep(1)  # long enough for a run that survived to try its next source
        # The race may have measured other mirrors while the first one stalled; after the end, nobody.
        for other in ("mirror2", "mirror3", "mirror4", "web"):
            late = [r for r in STANDINS.requests(other) if r["time"] > ended]
            self.assertEqual(late, [], f"{other} contacted after the window closed")
        self.assertFalse((self.home / ".local" / "bin" / "cc-switch.AppImage").exists())
        self.assertEqual(self.sandbox.calls("xdg-open"), [])


def x_window(pid: int) -> str | None:
    """The X id of the program's top-level window, from the window manager's client list."""
    listing = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
    for win in re.findall(r"0x[0-9a-f]+", listing):
        if x_prop(win, "_NET_WM_PID").endswith(f"= {pid}"):
            return win
    return None


def x_prop(window: str, prop: str) -> str:
    return subprocess.run(["xprop", "-id", window, prop], capture_output=True, text=True).stdout.strip()


class Window(WizardCase):
    def test_window_is_800x600_undecorated_and_centred(self):
        w = self.w
        self.assertEqual(w.s.title(), WINDOW_TITLE)
        self.assertEqual(w.s.execute("return [window.innerWidth, window.innerHeight];"), [800, 600])
        win = wait_until(lambda: x_window(self.program.pid), 5, "the X window")
        geometry = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True).stdout
        size = tuple(int(re.search(rf"{k}: (\d+)", geometry).group(1)) for k in ("Width", "Height"))
        self.assertEqual(size, (800, 600))
        screen = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
        sw, sh = (int(re.search(rf"{k}: (\d+)", screen).group(1)) for k in ("Width", "Height"))
        x, y = (int(re.search(rf"Absolute upper-left {k}:\s+(-?\d+)", geometry).group(1)) for k in "XY")
        self.assertEqual((x, y), ((sw - 800) // 2, (sh - 600) // 2), "window not centred")
        self.assertIn("= 0, 0, 0, 0", x_prop(win, "_NET_FRAME_EXTENTS"), "the window manager drew a frame")

    def test_background_discs_are_images_that_carry_their_blur(self):
        # Blurred once as images, not by a filter that is computed again at every repaint above them.
        discs = self.w.s.execute("""
            return [...document.querySelectorAll('.bg-disc')].map((d) => {
              const s = getComputedStyle(d), r = d.getBoundingClientRect();
              return [s.filter, s.backgroundImage.startsWith('url("data:image/svg+xml,'),
                      r.left, r.top, r.right, r.bottom];
            }).concat([document.documentElement.dataset.backdrop || null]);""")
        self.assertEqual(discs, [["none", True, 800 - 384 - 192, -192, 800 + 192, 384 + 192],
                                 ["none", True, -192, 600 - 320 - 192, 320 + 192, 600 + 192], "image"])

    def test_title_bar_minimise_and_close(self):
        w = self.w
        win = wait_until(lambda: x_window(self.program.pid), 5, "the X window")
        self.assertIn("Normal", x_prop(win, "WM_STATE"))
        w.button("最小化").click()
        wait_until(lambda: "Iconic" in x_prop(win, "WM_STATE"), 5, "the window to be minimised")
        self.assertTrue(self.program.alive())
        # Bring it back through the page's own focus request, then close it from the title bar.
        w.s.execute_async("const done = arguments[arguments.length - 1];"
                          "window.__INSTALLER__.invoke('window:focus', {label: 'main'}).then(done, done);")
        wait_until(lambda: "Normal" in x_prop(win, "WM_STATE"), 5, "the window to come back")
        w.click_to_exit(w.button("关闭"))


    def test_a_second_copy_opens_its_own_window(self):
        first = wait_until(lambda: x_window(self.program.pid), 5, "the first window")
        second = subprocess.Popen([str(program_path())], env=self.sandbox.env(), cwd=self.sandbox.root,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other = wait_until(lambda: x_window(second.pid), 20, "the second copy's window")
            self.assertNotEqual(other, first)
            self.assertTrue(self.program.alive(), "the first copy ended when the second started")
            self.assertEqual((self.w.screen(), self.w.step()), ("key", 0))
        finally:
            second.terminate()
            second.wait(timeout=10)


INVOKE = """
const [cmd, args] = arguments;
const done = arguments[arguments.length - 1];
window.__INSTALLER__.invoke(cmd, args).then((v) => done({ok: v}), (e) => done({err: e}));
"""


class HostBridge(WizardCase):
    def invoke(self, cmd: str, args: dict | None = None) -> dict:
        return self.w.s.execute_async(INVOKE, cmd, args or {})

    def test_commands_and_permissions(self):
        info = json.loads(self.w.s.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__INSTALLER__.invoke('get_system_info', {}).then((v) => done(JSON.stringify(v)), done);"))
        self.assertEqual(list(info), ["os", "arch", "diskFreeGb"])
        self.assertEqual((info["os"], info["arch"]), build_target())
        self.assertIsInstance(info["diskFreeGb"], (int, float))
        self.assertEqual(self.invoke("no_such_command", {"x": 1}), {"err": "Command no_such_command not found"})
        # Refused window operations are proved in the window check (host.window_under_xvfb).
        self.assertEqual(self.w.s.title(), WINDOW_TITLE)
        self.assertEqual(self.w.s.execute("return [window.innerWidth, window.innerHeight];"), [800, 600])

    def test_channel_delivers_numbered_records_and_one_end_marker(self):
        stream = """
            const [count] = arguments;
            const done = arguments[arguments.length - 1];
            const got = [];
            const bridge = window.__INSTALLER__;
            // Kept as JSON text: the WebDriver answer does not keep the order of an object's members.
            const id = bridge.registerCallback((envelope) => got.push(JSON.stringify(envelope)));
            const settle = (outcome) => {
              // The answer may overtake the last deliveries: wait for the end marker, then a little
              // longer to see that no second one follows.
              const wait = () => got.some((e) => JSON.parse(e).end) ? setTimeout(() => done({...outcome, got}), 300)
                                                        : setTimeout(wait, 20);
              wait();
            };
            bridge.invoke('automation_progress_stream', {count, onProgress: '__CHANNEL__:' + id})
              .then((v) => settle({answer: v}), (e) => settle({err: e}));"""
        three = self.w.s.execute_async(stream, 3)
        self.assertEqual(three["answer"], True)
        got = sorted((json.loads(e) for e in three["got"]), key=lambda e: (e["index"], "end" in e))
        self.assertEqual([e["index"] for e in got], [0, 1, 2, 3])
        self.assertEqual([e.get("end") for e in got], [None, None, None, True])
        self.assertEqual([list(e["message"]) for e in got[:3]],
                         [["taskId", "status", "progress", "log", "download"]] * 3)
        self.assertEqual([e["message"]["log"] for e in got[:3]], ["record 0", None, "record 2"])
        none = self.w.s.execute_async(stream, 0)
        self.assertEqual([json.loads(e) for e in none["got"]], [{"end": True, "index": 0}])

    def test_page_comes_from_the_embedded_table(self):
        page = self.w.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const scripts = [...document.querySelectorAll('script[type=module]')].map((s) => s.src);
            const styles = [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href);
            fetch(new URL('/abc', location.href)).then((r) => r.text())
              .then((t) => done({url: location.href, scripts, styles, abc: t,
                                 index: document.documentElement.outerHTML}),
                    (e) => done({url: location.href, scripts, styles, abc: 'fetch failed: ' + e}));""")
        self.assertNotRegex(page["url"], r"^(https?|file):", "the page is not served by the program itself")
        self.assertEqual(len(page["scripts"]), 1)
        self.assertRegex(page["scripts"][0], r"/assets/index-[^/]+\.js$")
        self.assertEqual(len(page["styles"]), 1)
        self.assertRegex(page["styles"][0], r"/assets/index-[^/]+\.css$")
        self.assertIn('<div id="root">', page["abc"], "an unknown path does not answer the entry document")

    def test_blank_link_goes_to_the_default_handler(self):
        w = self.w
        w.by_testid("provider-link").click()
        calls = wait_until(lambda: self.sandbox.calls("xdg-open"), 5, "the default handler to be called")
        self.assertIn(calls, ([[CONFIG["homepage"]]], [[CONFIG["homepage"] + "/"]]))
        time.sleep(0.3)
        self.assertEqual((w.screen(), w.step()), ("key", 0), "the page left the key screen")


class DesktopProxy(WizardCase):
    """The desktop's proxy setting (GNOME, through GSettings' keyfile backend) carries the key
    check, the connection test, the release lookup and the downloads when the environment names no
    proxy; a proxy variable wins over it, and NO_PROXY exempts hosts from it."""

    ENVIRONMENTS = {
        "test_desktop_proxy_carries_every_request": {},
        "test_proxy_variable_wins_over_the_desktop": {"HTTP_PROXY": "{environment}"},
        "test_no_proxy_exempts_hosts_from_the_desktop_proxy": {"NO_PROXY": HOST},
    }

    def desktop_environment(self) -> dict[str, str]:
        self.desktop_proxy, self.environment_proxy = RecordingProxy(), RecordingProxy()
        self.addCleanup(self.desktop_proxy.stop)
        self.addCleanup(self.environment_proxy.stop)
        env = gnome_proxy_settings(self.sandbox.home, self.desktop_proxy)
        for name, value in self.ENVIRONMENTS[self._testMethodName].items():
            env[name] = value.replace("{environment}", self.environment_proxy.url)
        return env

    def test_desktop_proxy_carries_every_request(self):
        w = self.w
        self.to_endpoint_screen()
        w.click("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.start_installation()
        w.wait_screen("completion", 60)
        w.screenshot("completed-through-desktop-proxy")
        self.assertEqual(log_texts(w.recorded_log()), happy_log(self.home, [MIRROR_HOSTS[0]]))
        self.assert_installed()
        lookup = f"http://{HOST}:{CONFIG['api']}/repos/{CONFIG['repo']}/releases/latest"
        self.assertEqual(self.desktop_proxy.urls(), [
            f"{RELAY_ENDPOINT}/models", f"{RELAY_ENDPOINT}/models", lookup, f"http://{MIRROR_HOSTS[0]}/{DOWNLOAD_URL}"])
        gets = [r for r in self.desktop_proxy.requests if r["method"] == "GET"]
        self.assertEqual([r["authorization"] for r in gets[:2]], [f"Bearer {KEY}"] * 2)
        self.assertEqual(self.environment_proxy.urls(), [])
        # What went through the proxy reached the stand-ins, and only through it.
        self.assertEqual(STANDINS.state()["authorizations"], [f"Bearer {KEY}"] * 2)
        self.assertEqual([r["path"] for r in STANDINS.requests("mirror1")], ["/" + DOWNLOAD_URL])
        self.finish_and_close()

    def check_key_goes_past_the_desktop_proxy(self) -> None:
        self.w.submit_key(KEY)
        self.w.wait_screen("agreement")
        self.assertEqual(STANDINS.state()["authorizations"], [f"Bearer {KEY}"])
        self.assertEqual(self.desktop_proxy.urls(), [], "the desktop's proxy was used")

    def test_proxy_variable_wins_over_the_desktop(self):
        self.check_key_goes_past_the_desktop_proxy()
        self.assertEqual(self.environment_proxy.urls(), [f"{RELAY_ENDPOINT}/models"])

    def test_no_proxy_exempts_hosts_from_the_desktop_proxy(self):
        self.check_key_goes_past_the_desktop_proxy()
        self.assertEqual(self.environment_proxy.urls(), [])


if __name__ == "__main__":
    unittest.main()
