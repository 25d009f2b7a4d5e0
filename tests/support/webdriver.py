"""A small W3C WebDriver client over urllib, enough to drive the installer's window through
WebKitWebDriver: sessions, element lookup, clicks, typing, scripts and screenshots."""
from __future__ import annotations

import base64
import json
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def driver_ready(base: str) -> bool:
    """Whether the WebKitWebDriver at `base` answers its /status request."""
    try:
        with urllib.request.urlopen(base.rstrip("/") + "/status", timeout=1) as resp:
            return resp.status == 200
    except OSError:
        return False


class WebDriverError(Exception):
    def __init__(self, status: int, error: str, message: str):
        super().__init__(f"{error} (HTTP {status}): {message}")
        self.status = status
        self.error = error
        self.message = message


class Element:
    def __init__(self, driver: Session, element_id: str):
        self.driver = driver
        self.id = element_id

    def _path(self, suffix: str = "") -> str:
        return f"/element/{self.id}{suffix}"

    def click(self) -> None:
        self.driver.command("POST", self._path("/click"), {})

    def send_keys(self, text: str) -> None:
        self.driver.command("POST", self._path("/value"), {"text": text})

    def clear(self) -> None:
        self.driver.command("POST", self._path("/clear"), {})

    @property
    def text(self) -> str:
        return self.driver.command("GET", self._path("/text"))

    def property(self, name: str):
        return self.driver.command("GET", self._path(f"/property/{name}"))

    def attribute(self, name: str):
        return self.driver.command("GET", self._path(f"/attribute/{name}"))

    def enabled(self) -> bool:
        return self.driver.command("GET", self._path("/enabled"))

    def rect(self) -> dict:
        return self.driver.command("GET", self._path("/rect"))

    def as_arg(self) -> dict:
        return {ELEMENT_KEY: self.id}


class Session:
    """One WebDriver session; deleting it closes the program's window."""

    def __init__(self, base: str, capabilities: dict, timeout: float = 60):
        self.base = base.rstrip("/")
        self.timeout = timeout
        self.session_id: str | None = None
        value = self._request("POST", "/session", {"capabilities": capabilities})
        self.session_id = value["sessionId"]
        self.capabilities = value.get("capabilities", {})

    def _request(self, method: str, path: str, body: dict | None = None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                value = json.loads(raw).get("value", {})
            except ValueError:
                value = {"error": "unknown error", "message": raw.decode(errors="replace")}
            raise WebDriverError(e.code, value.get("error", "unknown error"), value.get("message", "")) from None
        return payload.get("value")

    def command(self, method: str, path: str, body: dict | None = None):
        return self._request(method, f"/session/{self.session_id}{path}", body)

    def delete(self) -> None:
        if self.session_id is None:
            return
        try:
            self._request("DELETE", f"/session/{self.session_id}")
        finally:
            self.session_id = None

    # Elements
    def find(self, using: str, value: str) -> Element:
        found = self.command("POST", "/element", {"using": using, "value": value})
        return Element(self, found[ELEMENT_KEY])

    def find_all(self, using: str, value: str) -> list[Element]:
        found = self.command("POST", "/elements", {"using": using, "value": value})
        return [Element(self, f[ELEMENT_KEY]) for f in found]

    def css(self, selector: str) -> Element:
        return self.find("css selector", selector)

    def css_all(self, selector: str) -> list[Element]:
        return self.find_all("css selector", selector)

    def xpath_all(self, expr: str) -> list[Element]:
        return self.find_all("xpath", expr)

    # Scripts: element references in the result come back as Element objects.
    def _wrap(self, value):
        if isinstance(value, dict):
            if ELEMENT_KEY in value and len(value) == 1:
                return Element(self, value[ELEMENT_KEY])
            return {k: self._wrap(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self._wrap(v) for v in value]
        return value

    @staticmethod
    def _unwrap(value):
        if isinstance(value, Element):
            return value.as_arg()
        if isinstance(value, (list, tuple)):
            return [Session._unwrap(v) for v in value]
        return value

    def execute(self, script: str, *args):
        return self._wrap(self.command("POST", "/execute/sync",
                                       {"script": script, "args": [self._unwrap(a) for a in args]}))

    def execute_async(self, script: str, *args):
        return self._wrap(self.command("POST", "/execute/async",
                                       {"script": script, "args": [self._unwrap(a) for a in args]}))

    # Window and page
    def screenshot_png(self) -> bytes:
        return base64.b64decode(self.command("GET", "/screenshot"))

    def window_rect(self) -> dict:
        return self.command("GET", "/window/rect")

    def title(self) -> str:
        return self.command("GET", "/title")

    def url(self) -> str:
        return self.command("GET", "/url")

    def actions(self, actions: list[dict]) -> None:
        self.command("POST", "/actions", {"actions": actions})
        self.command("DELETE", "/actions")
