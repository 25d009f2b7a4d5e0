#!/usr/bin/env python3
"""The real window under Xvfb, driven through WebKitWebDriver (automation build):
the shell operations and their permission list, drag handles with real pointer input, link
hand-over to the desktop's handler, the native message box, that closing the window ends the
process at once while a command is still running, and the guards that keep the bridge to the
embedded page: answers for a replaced page, foreign pages, file navigations and a lost web process.

  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" python3 window_check.py <automation binary> \
      <bridge_probe> <AddressSanitizer binary> <lose_web_process module>
"""
import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from realwindow import Driver, children_of, process_alive, sandbox_env  # noqa: E402
from webdriver import Session, WebDriverError  # noqa: E402

BINARY = None
ASAN_BINARY = None
LOSE_WEB_PROCESS = None
PERMISSIONS = []

INVOKE = """
const [cmd, args, done] = arguments;
window.__INSTALLER__.invoke(cmd, args).then((value) => done({ok: value}), (error) => done({error}));
"""


def scratch_env(scratch, **extra):
    """The environment for a program whose home, caches and runtime folder are inside `scratch`."""
    return sandbox_env(os.path.join(scratch, "home"), os.path.join(scratch, "run"), **extra)


class HeldRelay:
    """A loopback relay that takes requests and holds every answer until told which status to give."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.status = None
        self.released = threading.Event()
        self.requests = 0
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            with self.lock:
                self.requests += 1
            self.released.wait()
            conn.sendall(f"HTTP/1.1 {self.status} Held\r\nContent-Length: 0\r\nConnection: close\r\n\r\n".encode())

    def wait_for_requests(self, count, seconds=10):
        deadline = time.time() + seconds
        while self.requests < count and time.time() < deadline:
            time.sleep(0.02)
        return self.requests

    def release(self, status):
        self.status = status
        self.released.set()

    def close(self):
        self.release(self.status or 503)
        self.listener.close()


class XInput:
    """Real pointer input through the XTest extension, as a user's mouse would produce it."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.display = ctypes.c_void_p(self.x11.XOpenDisplay(None))
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def move(self, x, y):
        self.xtest.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)
        time.sleep(0.03)

    def keys(self, *names):
        """Presses the keys in order and releases them in reverse, like a shortcut."""
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.2)

    def button(self, pressed):
        self.xtest.XTestFakeButtonEvent(self.display, 1, 1 if pressed else 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.15)

    def drag(self, x, y, dx, dy, steps=10):
        self.move(x, y)
        self.button(True)
        for i in range(1, steps + 1):
            self.move(x + dx * i / steps, y + dy * i / steps)
        self.button(False)
        time.sleep(0.3)


class WindowSession:
    def __init__(self, binary, extra_env=None, driver_log=None):
        self.scratch = tempfile.mkdtemp(prefix="installer-window-")
        fake_bin = os.path.join(self.scratch, "bin")
        os.makedirs(fake_bin)
        self.opened_log = os.path.join(self.scratch, "opened.log")
        # A fake desktop handler first on PATH records what the program asked it to open.
        with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened_log}'\n")
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        env = scratch_env(self.scratch, PATH=fake_bin + ":" + os.environ["PATH"])
        env.update(extra_env or {})
        self.wd = None
        self.program_pids = []
        capabilities = {"alwaysMatch": {"browserName": "codex-ccswitch-installer",
                                        "webkitgtk:browserOptions": {"binary": binary, "args": []}}}
        # On a machine loaded by parallel builds, WebKitWebDriver has been seen to leave a new session
        # unanswered for a minute: say so, and start over once with a fresh driver and program.
        for attempt in range(2):
            self.driver = Driver(env, log=driver_log)
            try:
                self.wd = Session(self.driver.base, capabilities)
                break
            except TimeoutError:
                if attempt == 1:
                    raise
                print("note: WebKitWebDriver did not answer the new session; once more", file=sys.stderr, flush=True)
                self.program_pids = children_of(self.driver.pid)
                for pid in self.program_pids:
                    try:
                        os.kill(pid, 9)
                    except ProcessLookupError:
                        pass
                self.driver.stop()
        self.program_pids = children_of(self.driver.pid)
        self.execute("const done = arguments[0]; const wait = () => document.readyState === 'complete' ? "
                     "requestAnimationFrame(() => requestAnimationFrame(done)) : setTimeout(wait, 10); wait();")

    def execute(self, script, *args):
        return self.wd.execute_async(script, *args)

    def invoke(self, cmd, args=None):
        return self.execute(INVOKE, cmd, {} if args is None else args)

    def rect(self):
        return self.wd.window_rect()

    def program_running(self):
        return any(process_alive(pid) for pid in self.program_pids)

    def close_from_page(self):
        """Asks for the window's close from the page; how long the process then took to end."""
        started = time.time()
        try:
            self.execute("window.__INSTALLER__.invoke('window:close', {label: 'main'}); setTimeout(arguments[0], 50);")
        except WebDriverError:
            pass  # the window may be gone before the script can answer
        while self.program_running() and time.time() - started < 10:
            time.sleep(0.02)
        return time.time() - started

    def close(self):
        try:
            if self.wd is not None:
                self.wd.delete()
        except (OSError, WebDriverError):
            pass
        self.stop()

    def stop(self):
        """Ends what is left of the program, the driver and the scratch folder."""
        for pid in self.program_pids:
            if self.program_running():
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        self.driver.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.window = WindowSession(BINARY)
        self.addCleanup(self.window.close)

    def test_queries_describe_the_window(self):
        w = self.window
        label = {"label": "main"}
        expected = {
            "window:title": "Codex & CC-switch 安装程序",
            "window:inner_size": {"width": 800, "height": 600},
            "window:outer_size": {"width": 800, "height": 600},
            # Centred on the 1280x1024 screen.
            "window:outer_position": {"x": 240, "y": 212},
            "window:is_decorated": False,
            "window:is_resizable": False,
            "window:is_visible": True,
            "window:is_maximized": False,
            "window:is_fullscreen": False,
            "window:is_closable": True,
            "window:is_always_on_top": False,
            "window:get_all_windows": ["main"],
            "app:name": "Codex & CC-switch Installer",
            "app:version": "1.0.0",
            "app:identifier": "com.brisel.installer",
        }
        for name, value in expected.items():
            with self.subTest(name):
                self.assertEqual(w.invoke(name, label), {"ok": value})

    def test_every_granted_query_answers(self):
        # The whole permission list as the host holds it; the operations that change the window
        # are checked on their own.
        changing = {"window:close", "window:minimize", "window:focus", "window:start_move", "window:toggle_maximize"}
        queries = [name for name in PERMISSIONS if name not in changing]
        self.assertEqual(len(queries), len(PERMISSIONS) - len(changing))
        for name in queries:
            with self.subTest(name):
                answer = self.window.invoke(name, {"label": "main", "x": 300, "y": 300})
                self.assertIn("ok", answer, answer)
        self.assertEqual(self.window.invoke("window:monitor_from_point", {"label": "main", "x": 5000, "y": 5000}),
                         {"ok": None})

    def test_refused_operations_have_no_effect(self):
        w = self.window
        before = w.rect()
        for name, args in [("window:set_size", {"label": "main", "width": 200, "height": 100}),
                           ("window:set_title", {"label": "main", "title": "x"}),
                           ("window:hide", {"label": "main"}),
                           ("window:create", {"label": "second"}),
                           ("window:set_position", {"label": "main", "x": 0, "y": 0}),
                           ("window:maximize", {"label": "main"})]:
            with self.subTest(name):
                self.assertEqual(w.invoke(name, args), {"error": f"Command {name} not allowed by ACL"})
        self.assertEqual(w.rect(), before)
        self.assertEqual(w.invoke("window:title", {"label": "main"}), {"ok": "Codex & CC-switch 安装程序"})
        self.assertEqual(w.invoke("window:is_visible", {"label": "main"}), {"ok": True})

    def test_window_operations_name_their_window(self):
        w = self.window
        self.assertEqual(w.invoke("window:minimize", {"label": "other"}), {"error": "window not found: other"})
        self.assertEqual(w.invoke("window:close", {}), {
            "error": "invalid args `label` for command `window:close`: "
                     "command window:close missing required key label"})
        self.assertTrue(w.program_running())

    def test_drag_handle_moves_the_window_and_buttons_inside_do_not(self):
        w = self.window
        w.execute("""
          const header = document.createElement('header');
          header.setAttribute('data-installer-drag-region', 'deep');
          header.style.cssText =
            'position:fixed;left:0;top:250px;width:400px;height:80px;z-index:2147483647;background:#369';
          header.innerHTML = '<span style="display:block;width:100px;height:80px"></span>' +
            '<button id="inside" style="position:absolute;left:300px;top:0;width:100px;height:80px">x</button>';
          document.body.appendChild(header);
          arguments[0]();""")
        pointer = XInput()
        start = w.rect()
        pointer.drag(start["x"] + 50, start["y"] + 290, 80, 40)
        moved = w.rect()
        self.assertEqual((moved["x"] - start["x"], moved["y"] - start["y"]), (80, 40))
        pointer.drag(moved["x"] + 350, moved["y"] + 290, 80, 40)
        self.assertEqual(w.rect(), moved)
        self.assertEqual(w.invoke("window:outer_position", {"label": "main"}),
                         {"ok": {"x": moved["x"], "y": moved["y"]}})

    def test_keyboard_shortcuts_do_not_zoom_the_page(self):
        w = self.window
        viewport = "arguments[0]([window.innerWidth, window.innerHeight, window.devicePixelRatio])"
        before = w.execute(viewport)
        self.assertEqual(before[:2], [800, 600])
        keyboard = XInput()
        r = w.rect()
        keyboard.move(r["x"] + 400, r["y"] + 300)  # the pointer over the page, which has the focus
        for shortcut in (("Control_L", "plus"), ("Control_L", "equal"), ("Control_L", "KP_Add"),
                         ("Control_L", "minus"), ("Control_L", "KP_Subtract")):
            keyboard.keys(*shortcut)
            self.assertEqual(w.execute(viewport), before, shortcut)

    def test_blank_links_open_in_the_default_handler_and_the_page_stays(self):
        w = self.window
        w.execute("""
          const add = (id, href, target) => { const a = document.createElement('a'); a.id = id; a.href = href;
            if (target) a.target = target; a.textContent = id;
            a.style.cssText =
              'position:fixed;left:10px;z-index:2147483647;top:' + (40 * document.links.length + 200) + 'px';
            document.body.appendChild(a); };
          add('web', 'https://brisel.example/keys?from=installer', '_blank');
          add('mail', 'mailto:support@brisel.example', '_blank');
          add('bad', 'https://-nope.example', '_blank');
          arguments[0]();""")
        for element_id in ("web", "mail", "bad"):
            w.wd.css(f"#{element_id}").click()
        deadline = time.time() + 5
        def opened_lines():
            if not os.path.exists(w.opened_log):
                return 0
            with open(w.opened_log) as f:
                return f.read().count("\n")
        while opened_lines() < 2 and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        with open(w.opened_log) as f:
            self.assertEqual(f.read().splitlines(), ["https://brisel.example/keys?from=installer",
                                                     "mailto:support@brisel.example"])
        self.assertEqual(w.wd.url(), "installer://localhost/index.html")

    def test_malformed_page_messages_leave_the_program_running(self):
        """Every member of the drag, invoke and link messages with the wrong type, posted straight to
        the host as a hostile page script could: each is dropped and the program lives on."""
        w = self.window
        element = {"tag": "header", "mark": "deep", "href": False, "editable": False, "tabIndex": None, "role": None}
        drag = {"kind": "drag", "button": 0, "clicks": 1, "chain": [element]}
        invoke = {"kind": "invoke", "id": 900001, "cmd": "get_system_info", "args": {}}
        link = {"kind": "open", "url": "https://brisel.example/keys"}
        wrong = [1.5, -1, 4294967296, "0", True, None, [], {}]
        messages = []
        for base, members in ((drag, ["kind", "button", "clicks", "chain"]), (invoke, ["kind", "id", "cmd", "args"]),
                              (link, ["kind", "url"])):
            for member in members:
                for value in wrong:
                    if member == "args" and isinstance(value, (list, dict)):
                        continue  # an argument value of any JSON type is the command's to judge
                    messages.append(dict(base, **{member: value}))
        for member in element:
            for value in [1, "true", [], {}] + ([None] if member in ("tag", "href", "editable") else []):
                messages.append(dict(drag, chain=[dict(element, **{member: value})]))
        for chain in (["header"], [None], [[]], [1], {"0": element}):
            messages.append(dict(drag, chain=chain))
        texts = [json.dumps(m) for m in messages]
        texts += ["", "not json", "[]", "null", "1", "{\"kind\":\"drag\"", "[" * 100000 + "]" * 100000,
                  json.dumps({"kind": "invoke", "id": 900002, "cmd": "x", "args": {"a": "\ud800"}})]
        before = w.rect()
        w.execute("""
          const [texts, done] = arguments;
          const handler = window.webkit.messageHandlers.installer;
          for (const text of texts) handler.postMessage(text);
          for (const other of [1, {kind: 'drag'}, [1, 2], null, true]) handler.postMessage(other);
          setTimeout(done, 500);""", texts)
        self.assertTrue(w.program_running())
        self.assertEqual(w.rect(), before)
        self.assertIn("ok", w.invoke("get_system_info"))
        self.assertEqual(w.invoke("window:is_visible", {"label": "main"}), {"ok": True})
        self.assertFalse(os.path.exists(w.opened_log), "no link was handed to the desktop")

    def test_alert_shows_a_native_message_box(self):
        w = self.window
        def titled_windows():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            return sum(1 for line in tree.splitlines() if '"Codex & CC-switch 安装程序"' in line)
        self.assertEqual(titled_windows(), 1)
        w.execute("setTimeout(() => alert('提示'), 0); arguments[0]();")
        deadline = time.time() + 5
        while titled_windows() < 2 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(titled_windows(), 2)

    def test_closing_ends_the_process_at_once_while_a_command_runs(self):
        w = self.window
        with socket.socket() as silent:  # accepts the connection and never answers
            silent.bind(("127.0.0.1", 0))
            silent.listen(4)
            port = silent.getsockname()[1]
            w.execute(f"window.__INSTALLER__.invoke('test_connection', {{endpoint: 'http://127.0.0.1:{port}/v1', "
                      f"apiKey: 'sk'}}); arguments[0]();")
            time.sleep(0.5)
            took = w.close_from_page()
            self.assertFalse(w.program_running())
            self.assertLess(took, 3)


    def test_answers_for_a_replaced_page_are_dropped(self):
        """Calls of a page that was reloaded meanwhile answer into the new page, whose own calls carry
        the same numbers again: those answers must not settle the new page's calls."""
        w = self.window
        start = """
          const [port, calls, done] = arguments;
          window.__answers = [];
          for (let i = 0; i < calls; i++)
            window.__INSTALLER__.invoke('test_connection', {endpoint: `http://127.0.0.1:${port}/v1`, apiKey: 'sk'})
              .then((value) => window.__answers.push({ok: value}), (error) => window.__answers.push({error}));
          done();"""
        old, new = HeldRelay(), HeldRelay()
        self.addCleanup(old.close)
        self.addCleanup(new.close)
        # Three calls cover the new page's first number, whatever the page itself called first;
        # the pool's other worker stays free for the new page's call.
        w.execute(start, old.port, 3)
        self.assertEqual(old.wait_for_requests(3), 3)
        w.wd.command("POST", "/refresh", {})
        w.execute(start, new.port, 1)
        self.assertEqual(new.wait_for_requests(1), 1)
        old.release(200)
        time.sleep(1)
        self.assertEqual(w.execute("arguments[0](window.__answers)"), [], "an old page's answer settled a new call")
        new.release(401)
        deadline = time.time() + 10
        while not w.execute("arguments[0](window.__answers.length)") and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        self.assertEqual(w.execute("arguments[0](window.__answers)"), [{"ok": False}])

    def test_a_foreign_page_gets_no_bridge(self):
        """A page from anywhere else that ends up in the view (a redirect, a navigation) neither gets
        the bridge nor is heard when it posts the bridge's messages itself."""
        w = self.window
        page = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen(4)
            def serve():
                while True:
                    try:
                        conn, _ = server.accept()
                    except OSError:
                        return
                    with conn:
                        conn.recv(65536)
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                                     b"Connection: close\r\n\r\n%s" % (len(page), page))
            threading.Thread(target=serve, daemon=True).start()
            foreign = f"http://127.0.0.1:{server.getsockname()[1]}/"
            w.wd.command("POST", "/url", {"url": foreign})
            self.assertEqual(w.wd.url(), foreign)
            self.assertEqual(w.execute("arguments[0](typeof window.__INSTALLER__)"), "undefined")
            try:
                w.execute("""
                  const handler = window.webkit.messageHandlers.installer;
                  handler.postMessage(JSON.stringify({kind: 'open', url: 'https://brisel.example/keys'}));
                  handler.postMessage(
                    JSON.stringify({kind: 'invoke', id: 1, cmd: 'window:close', args: {label: 'main'}}));
                  setTimeout(arguments[0], 500);""")
            except WebDriverError:
                pass  # the window went away before the script could answer: checked below
            time.sleep(0.3)
            self.assertTrue(w.program_running(), "the foreign page closed the window")
            self.assertFalse(os.path.exists(w.opened_log), "the foreign page had a link opened")

    def test_a_file_navigation_leaves_the_wizard(self):
        """A file dropped onto the window asks the view to navigate to it; the wizard must stay."""
        w = self.window
        dropped = os.path.join(w.scratch, "dropped.html")
        with open(dropped, "w") as f:
            f.write("<!doctype html><p>dropped</p>")
        w.execute("window.__wizard = 'still here'; arguments[0]();")
        # A drop makes the program itself load the file, as a navigation by the driver does; the
        # page's own scripts may not load files at all.
        # A refused load never finishes: the driver gives up on it after a second.
        w.wd.command("POST", "/timeouts", {"pageLoad": 1000})
        try:
            w.wd.command("POST", "/url", {"url": "file://" + dropped})
        except WebDriverError:
            pass
        time.sleep(0.5)
        self.assertEqual(w.wd.url(), "installer://localhost/index.html")
        self.assertEqual(w.execute("arguments[0](window.__wizard)"), "still here")
        self.assertIn("ok", w.invoke("get_system_info"))


class LostWebProcess(unittest.TestCase):
    def test_web_process_lost_before_the_first_load_fails_start_up(self):
        """Without a web process the page can never show: start-up fails with status 101."""
        scratch = tempfile.mkdtemp(prefix="installer-lost-")
        self.addCleanup(shutil.rmtree, scratch, True)
        program = subprocess.Popen([BINARY], env=scratch_env(scratch, LD_PRELOAD=LOSE_WEB_PROCESS),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            _, stderr = program.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            _, stderr = program.communicate()
            self.fail("the program went on without its web process: " + stderr)
        self.assertEqual(program.returncode, 101, stderr)
        self.assertIn("codex-ccswitch-installer: the web process crashed\n", stderr)


class ClosingUnderAddressSanitizer(unittest.TestCase):
    """The program built with AddressSanitizer, closed while an installation run and a flood of
    progress records stream in: answers and records still queued for the main loop when the window
    goes away must never reach the destroyed view. Closed at several moments of the stream."""

    STREAM = """
      const [count, done] = arguments;
      const bridge = window.__INSTALLER__;
      window.__seen = 0;
      const id = bridge.registerCallback(() => { window.__seen += 1; });
      const channel = '__CHANNEL__:' + id;
      // A real run (without CC-switch nothing leaves this machine) and a long test stream.
      bridge.invoke('run_installation', {apiKey: 'sk', apiEndpoint: 'https://relay.example/v1', installCodex: true,
                                         installCcswitch: false, installPath: '', onProgress: channel});
      bridge.invoke('automation_progress_stream', {count, onProgress: channel});
      done(true);
    """

    def test_closing_while_progress_streams(self):
        with open(ASAN_BINARY, "rb") as f:
            self.assertIn(b"__asan_init", f.read(), "the program is not built with AddressSanitizer")
        for seen_before_close in (1, 1000):
            with self.subTest(seen_before_close=seen_before_close):
                self.close_during_stream(seen_before_close)

    def close_during_stream(self, seen_before_close):
        scratch = tempfile.mkdtemp(prefix="installer-asan-")
        self.addCleanup(shutil.rmtree, scratch, True)
        reports = os.path.join(scratch, "asan")
        driver_log = os.path.join(scratch, "driver.log")
        os.makedirs(os.path.join(scratch, "tmp"))
        window = WindowSession(ASAN_BINARY, driver_log=driver_log, extra_env={
            # Freed memory is filled, and GLib objects come from malloc, so a late touch of the view
            # cannot read its old contents and pass unnoticed.
            "ASAN_OPTIONS": f"log_path={reports}:detect_leaks=0:handle_abort=1:max_free_fill_size=65536",
            "G_SLICE": "always-malloc",
            "TMPDIR": os.path.join(scratch, "tmp"),
        })
        try:
            window.execute(self.STREAM, 5000)
            deadline = time.time() + 20
            while window.execute("arguments[0](window.__seen)") < seen_before_close and time.time() < deadline:
                time.sleep(0.01)
            took = window.close_from_page()
            self.assertFalse(window.program_running())
            self.assertLess(took, 3)
        finally:
            window.stop()
        found = [name for name in os.listdir(scratch) if name.startswith("asan")]
        texts = "".join(open(os.path.join(scratch, name), errors="replace").read() for name in found)
        self.assertEqual(found, [], texts)
        with open(driver_log, errors="replace") as f:
            log = f.read()
        for sign in ("AddressSanitizer", "CRITICAL", "Segmentation"):
            self.assertNotIn(sign, log)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    PERMISSIONS = json.loads(subprocess.run([sys.argv.pop(1), "permissions"], capture_output=True, text=True,
                                            check=True).stdout)
    ASAN_BINARY = os.path.abspath(sys.argv.pop(1))
    LOSE_WEB_PROCESS = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
