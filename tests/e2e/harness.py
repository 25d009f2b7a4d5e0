"""The pieces every end-to-end test uses: the stand-ins process, a throw-away sandbox (HOME, TMPDIR,
XDG directories, the fake desktop programs first on PATH), WebKitWebDriver started inside that
sandbox, and a wizard driver that clicks and types like a user and takes screenshots."""
from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "support"))
from realwindow import (Driver, children_of, die_with_parent, end_process,  # noqa: E402
                        environ_outside_session, process_alive, sandbox_env)
from images import png_size  # noqa: E402
from webdriver import Element, Session, WebDriverError  # noqa: E402

FIXTURES = REPO / "tests" / "fixtures"
CONFIG = json.loads((FIXTURES / "standins.json").read_text())
HOST = CONFIG["host"]
PACKAGE = FIXTURES / "cc-switch-fake.AppImage"
FAKE_BIN = FIXTURES / "fake-bin"
RELAY_ENDPOINT = f"http://{HOST}:{CONFIG['relay']}/v1"
WINDOW_TITLE = "Codex & CC-switch 安装程序"
# The provider the program under test was built for (tests/e2e/CMakeLists.txt names another one
# for the provider build).
PROVIDER_NAME = os.environ.get("E2E_PROVIDER_NAME", "Brisel")


def program_path() -> Path:
    path = os.environ.get("E2E_PROGRAM")
    if not path or not Path(path).is_file():
        raise RuntimeError(f"E2E_PROGRAM does not name the automation build of the installer: {path!r}")
    return Path(path)


def build_target() -> tuple[str, str]:
    """The operating system and architecture names the program under test was built with, read from
    its build's generated settings header (<build>/generated, beside <build>/src/host)."""
    header = program_path().parents[2] / "generated" / "build_settings.hpp"
    text = header.read_text()
    names = [re.search(rf'{key} = "([^"]*)"', text) for key in ("BUILD_OS", "BUILD_ARCH")]
    if not all(names):
        raise RuntimeError(f"{header} names no BUILD_OS/BUILD_ARCH")
    return names[0].group(1), names[1].group(1)


def artifacts_dir() -> Path:
    path = Path(os.environ.get("E2E_ARTIFACTS", Path.cwd() / "e2e-artifacts"))
    path.mkdir(parents=True, exist_ok=True)
    return path


def wait_until(check, timeout: float, what: str, interval: float = 0.05):
    """Polls check() until it returns something truthy; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = check()
            if value:
                return value
        except WebDriverError as e:  # the page may be between renders
            last_error = e
        if time.monotonic() > deadline:
            suffix = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{suffix}")
        time.sleep(interval)


class StandIns:
    """The stand-ins process of tests/fixtures/standins.py and its control endpoint."""

    def __init__(self, valid_key: str, package: Path = PACKAGE):
        self.control = f"http://{HOST}:{CONFIG['control']}/control"
        self.proc = subprocess.Popen(
            [sys.executable, str(FIXTURES / "standins.py"), "--package", str(package), "--valid-key", valid_key],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=die_with_parent)
        ready = self.proc.stdout.readline()
        if "ready" not in ready:
            rest = self.proc.stdout.read() if self.proc.poll() is not None else ""
            raise RuntimeError(f"stand-ins did not start: {ready}{rest}")

    def _call(self, method: str, path: str, body: dict | None = None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.control + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read())

    def reset(self):
        self._call("POST", "/reset", {})

    def mode(self, target: str, mode: str):
        self._call("POST", "/mode", {"target": target, "mode": mode})

    def release(self):
        self._call("POST", "/release", {})

    def state(self) -> dict:
        return self._call("GET", "/state")

    def requests(self, server: str | None = None) -> list[dict]:
        return [r for r in self.state()["requests"] if server is None or r["server"] == server]

    def stop(self):
        end_process(self.proc)


class RecordingProxy:
    """An HTTP proxy on 127.0.0.1 that notes every request it is asked to carry (the absolute
    address and whether credentials came along) and forwards it to the loopback stand-ins. It
    refuses anything aimed elsewhere, so a test can never reach past loopback through it."""

    def __init__(self):
        import http.client
        import http.server
        import threading
        import urllib.parse
        self.requests: list[dict] = []
        lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_CONNECT(self):
                # WebKitWebDriver reaches the program's inspector server through the desktop's
                # proxy as well: tunnels to loopback are carried (and noted) like the rest.
                import select
                import socket as sock
                with lock:
                    outer.requests.append({"method": "CONNECT", "url": self.path, "authorization": None})
                host, _, port = self.path.rpartition(":")
                if host != HOST:
                    self.send_error(403, "only loopback")
                    return
                # The inspector server opens a moment after the program starts; the driver asks
                # earlier and would give up on a refusal that came through a proxy.
                deadline = time.monotonic() + 15
                while True:
                    try:
                        upstream = sock.create_connection((host, int(port)), timeout=30)
                        break
                    except OSError as e:
                        if time.monotonic() > deadline:
                            self.send_error(502, str(e))
                            return
                        time.sleep(0.05)
                self.send_response(200, "Connection established")
                self.end_headers()
                self.close_connection = True
                ends = [self.connection, upstream]
                try:
                    while True:
                        ready, _, _ = select.select(ends, [], [], 60)
                        if not ready:
                            return
                        for end in ready:
                            data = end.recv(65536)
                            if not data:
                                return
                            (upstream if end is self.connection else self.connection).sendall(data)
                except OSError:
                    return
                finally:
                    upstream.close()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                with lock:
                    outer.requests.append({"method": "GET", "url": self.path,
                                           "authorization": self.headers.get("Authorization")})
                if url.scheme != "http" or url.hostname != HOST:
                    self.send_error(403, "only loopback")
                    return
                upstream = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection", "host")}
                try:
                    upstream.request("GET", url.path + (f"?{url.query}" if url.query else ""), headers=headers)
                    answer = upstream.getresponse()
                    body = answer.read()
                except OSError as e:
                    self.send_error(502, str(e))
                    return
                finally:
                    upstream.close()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("connection", "transfer-encoding", "content-length", "keep-alive"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer((HOST, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self) -> str:
        return f"http://{HOST}:{self.port}"

    def urls(self) -> list[str]:
        """The addresses of the GET requests carried, in order."""
        return [r["url"] for r in self.requests if r["method"] == "GET"]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def gnome_proxy_settings(home: Path, proxy: RecordingProxy) -> dict[str, str]:
    """Makes the sandbox a GNOME desktop whose network settings name `proxy` for every address
    (loopback included: GNOME exempts it by default), written through GSettings' keyfile backend;
    returns the environment that points GIO at those settings."""
    keyfile = home / ".config" / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True, exist_ok=True)
    keyfile.write_text("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
                       f"[system/proxy/http]\nhost='{HOST}'\nport={proxy.port}\n"
                       f"[system/proxy/https]\nhost='{HOST}'\nport={proxy.port}\n")
    return {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile"}


class Sandbox:
    """A fresh temporary HOME, TMPDIR and XDG directories for one test, with the fake desktop
    programs first on PATH and a fake default browser registered for http(s) links."""

    def __init__(self, name: str):
        self.root = Path(tempfile.mkdtemp(prefix=f"e2e-{name}-"))
        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        self.records = self.root / "records"
        self.runtime = self.root / "runtime"
        self.system_data = self.root / "xdg-data"
        self.extra_env: dict[str, str] = {}  # a test's own additions, such as desktop settings
        for d in (self.home, self.tmp, self.records, self.runtime, self.system_data / "applications"):
            d.mkdir(parents=True)
        self.runtime.chmod(0o700)
        # A default browser for the desktop's link opener, should the host use it instead of
        # xdg-open: it records the address through the same fake. It lives outside HOME so that
        # the installer's own desktop-entry directory is created by the installer.
        (self.system_data / "applications" / "e2e-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=E2E Browser\n"
            f"Exec={FAKE_BIN / 'xdg-open'} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        (self.home / ".config").mkdir()
        (self.home / ".config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
            "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/mailto=e2e-browser.desktop\n")

    def env(self) -> dict:
        return sandbox_env(self.home, self.runtime, environ_outside_session(proxies=False),
                           TMPDIR=str(self.tmp),
                           XDG_STATE_HOME=str(self.home / ".local" / "state"),
                           XDG_DATA_DIRS=f"{self.system_data}:/usr/local/share:/usr/share",
                           PATH=f"{FAKE_BIN}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                           E2E_RECORD_DIR=str(self.records),
                           NO_AT_BRIDGE="1",
                           LANG="C.UTF-8",
                           **self.extra_env)

    def calls(self, program: str) -> list[list[str]]:
        """Every recorded call of a fake desktop program, as its argument lists."""
        path = self.records / f"{program}.log"
        if not path.exists():
            return []
        calls = []
        for line in path.read_text().splitlines():
            head, *args = line.split("\t")
            assert head == f"argc={len(args)}", f"malformed record of {program}: {line!r}"
            calls.append(args)
        return calls

    def ccswitch_starts(self) -> list[dict]:
        path = self.records / "cc-switch-starts.log"
        if not path.exists():
            return []
        starts = []
        for line in path.read_text().splitlines():
            m = re.fullmatch(r"start argc=(\d+) exe=(.*)", line)
            if m:
                starts.append({"argc": int(m.group(1)), "exe": m.group(2), "args": []})
            elif line.startswith("arg="):
                starts[-1]["args"].append(line[4:])
        return starts

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if self.root.exists():  # a straggler wrote while it went: once more
            time.sleep(0.5)
            shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """WebKitWebDriver started inside a sandbox, and one session with the installer's window."""

    def __init__(self, sandbox: Sandbox, log_dir: Path, binary: Path | None = None):
        """`binary` is what WebKitWebDriver starts: the program, or a wrapper that ends in exec'ing it."""
        self.sandbox = sandbox
        self.session: Session | None = None
        self.session_seconds = 0.0
        self.pid = 0
        self.helpers: set[int] = set()
        self.driver = Driver(sandbox.env(), log=log_dir / "webdriver.log", cwd=sandbox.root)
        try:
            caps = {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": str(binary or program_path()),
                                                                 "args": []}}}
            started = time.monotonic()
            self.session = Session(self.driver.base, caps)
            self.session_seconds = time.monotonic() - started
            self.pid = self._find_program_pid()
        except BaseException:
            self.stop()
            raise

    def _find_program_pid(self) -> int:
        name = program_path().name[:15]  # /proc/*/comm is cut to 15 characters
        def find():
            for pid in children_of(self.driver.pid):
                try:
                    if Path(f"/proc/{pid}/comm").read_text().strip() == name:
                        return pid
                except FileNotFoundError:
                    pass
            return None
        return wait_until(find, 10, "the installer process started by WebKitWebDriver")

    def alive(self) -> bool:
        return self.pid > 0 and process_alive(self.pid)

    def remember_helpers(self) -> None:
        """Notes the processes under the driver (the program, its web and network processes):
        they outlive the program for a moment and write into the sandbox, so stop() waits for
        them, also for those the program left behind when its window closed."""
        queue = [self.driver.pid]
        while queue:
            for child in children_of(queue.pop()):
                self.helpers.add(child)
                queue.append(child)

    def stop(self):
        self.remember_helpers()
        helpers = sorted(self.helpers)
        if self.session is not None:
            try:
                if self.session.session_id and self.alive():
                    self.session.delete()
            except (WebDriverError, OSError):
                pass
            self.session.session_id = None
        # Stopping the driver does not stop the program it started: end it by its own id.
        deadline = time.monotonic() + 3
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.alive():
            try:
                os.kill(self.pid, 9)
            except ProcessLookupError:  # it ended between the look and the kill
                pass
        if self.pid == 0:  # never found: end whatever the driver started
            for child in children_of(self.driver.pid):
                try:
                    os.kill(child, 9)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 3
        while any(process_alive(p) for p in helpers) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in helpers:
            if process_alive(pid):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        self.driver.stop()


FIND_BUTTON = """
const [text, scope] = arguments;
const root = scope || document;
const norm = (s) => s.replace(/\\s+/g, ' ').trim();
return [...root.querySelectorAll('button')].filter(
  (b) => (norm(b.textContent) === text || b.getAttribute('aria-label') === text) && b.getClientRects().length > 0);
"""

LOG_RECORDER = """
// Keeps the latest non-empty copy of the progress screen's log: the screen is replaced by the
// completion screen half a second after the last line, too fast to poll reliably. A retry empties
// the log, and the new run's lines then replace the old ones.
if (!window.__e2eLog) {
  window.__e2eLog = [];
  window.__e2eTasks = [];
  const grab = () => {
    const lines = [...document.querySelectorAll('[data-testid="log-line"]')].map((p) => p.textContent);
    if (lines.length > 0) window.__e2eLog = lines;
    const rows = [...document.querySelectorAll('[data-testid="task-list"] > [data-status]')]
      .map((e) => [e.getAttribute('data-testid'), e.getAttribute('data-status')]);
    if (rows.length > 0) window.__e2eTasks = rows;
  };
  new MutationObserver(grab).observe(document.body,
    {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-status']});
  grab();
}
return true;
"""


class Wizard:
    """Drives the wizard page as a user would, with checks and screenshots along the way."""

    SCREENS = ["key", "agreement", "components", "endpoint", "progress", "completion"]

    def __init__(self, program: Program, shots: Path):
        self.program = program
        self.s = program.session
        self.shots = shots
        self.shots.mkdir(parents=True, exist_ok=True)
        self.shot_count = 0

    # Looking at the page
    def step(self) -> int | None:
        return self.s.execute(
            "const w = document.querySelector('[data-testid=wizard]');"
            "return w ? Number(w.getAttribute('data-step')) : null;")

    def screen(self) -> str | None:
        return self.s.execute(
            "const s = document.querySelector('[data-testid^=\"screen-\"]:not([data-testid=screen-title])');"
            "return s ? s.getAttribute('data-testid').slice(7) : null;")

    def wait_screen(self, name: str, timeout: float = 15) -> None:
        wait_until(lambda: self.screen() == name, timeout, f"the {name} screen (now {self.screen()})")
        assert self.step() == self.SCREENS.index(name), f"step index {self.step()} on the {name} screen"

    def body_text(self) -> str:
        return self.s.execute("return document.body.innerText;")

    def has_text(self, text: str) -> bool:
        return text in self.body_text()

    def by_testid(self, testid: str) -> Element:
        return self.s.css(f'[data-testid="{testid}"]')

    def all_by_testid(self, testid: str) -> list[Element]:
        return self.s.css_all(f'[data-testid="{testid}"]')

    def text_of(self, testid: str) -> str:
        return self.s.execute(
            "const e = document.querySelector(`[data-testid=\"${arguments[0]}\"]`);"
            "return e ? e.innerText.replace(/\\s+/g, ' ').trim() : null;", testid)

    def buttons(self, text: str) -> list[Element]:
        return self.s.execute(FIND_BUTTON, text, None)

    def button(self, text: str) -> Element:
        found = self.buttons(text)
        assert len(found) == 1, f"expected one visible button {text!r}, found {len(found)}"
        return found[0]

    def click(self, text: str) -> None:
        self.button(text).click()

    def click_to_exit(self, element: Element, timeout: float = 3) -> float:
        """Clicks something that closes the window; returns how long the process took to end. The
        click's own answer may be lost with the window, which is not an error here."""
        self.program.remember_helpers()
        clicked = time.monotonic()
        try:
            element.click()
        except WebDriverError:
            pass
        wait_until(lambda: not self.program.alive(), timeout, "the program to end after its window closed")
        return time.monotonic() - clicked

    def wait_text(self, text: str, timeout: float = 15) -> None:
        wait_until(lambda: self.has_text(text), timeout, f"the text {text!r}")

    # Screenshots
    def screenshot(self, name: str) -> Path:
        # Two animation frames, so that the capture shows the latest paint.
        self.s.execute_async("const done = arguments[arguments.length - 1];"
                             "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        data = self.s.screenshot_png()
        size = png_size(data)
        assert size == (800, 600), f"screenshot {name} is {size[0]}x{size[1]}, expected 800x600"
        self.shot_count += 1
        path = self.shots / f"{self.shot_count:02d}-{name}.png"
        path.write_bytes(data)
        return path

    def start_log_recorder(self) -> None:
        self.s.execute(LOG_RECORDER)

    def recorded_log(self) -> list[str]:
        return self.s.execute("return window.__e2eLog || [];")

    def recorded_tasks(self) -> list[list[str]]:
        """The task rows (test id, status) as last seen on the progress screen."""
        return self.s.execute("return window.__e2eTasks || [];")

    # The happy road, screen by screen
    def submit_key(self, key: str) -> None:
        field = self.by_testid("key-input")
        field.clear()
        field.send_keys(key)
        self.click("验证并开始安装")

    def accept_agreement(self) -> None:
        self.wait_screen("agreement")
        assert not self.button("下一步").enabled(), "agreement: 下一步 enabled before consent"
        self.s.xpath_all("//label[normalize-space(.)='我已阅读并同意上述许可协议']")[0].click()
        assert self.s.css("#agree").property("checked") is True, "agreement: label click did not tick #agree"
        self.click("下一步")

    def wait_linux_components(self) -> None:
        self.wait_screen("components")
        wait_until(lambda: self.text_of("components-subtitle")
                   == f"当前系统将安装 CC-switch 并自动配置 {PROVIDER_NAME}（Codex 仅 Windows 可用）",
                   10, "the Linux subtitle of the component screen")


def expected_log_prefix(line: str) -> tuple[str, str]:
    # 24-hour HH:MM:SS, whatever the locale
    m = re.fullmatch(r"\[(\d{2}:\d{2}:\d{2})\] (.*)", line, re.S)
    assert m, f"log line without a time of day in brackets: {line!r}"
    return m.group(1), m.group(2)
