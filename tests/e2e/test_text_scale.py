"""End-to-end tests of the wizard at the desktop's larger text sizes: the window grows with the text
scale (within the screen's work area) and every screen keeps its whole 800 x 600 layout, with no
button and no line of text cut off. The scale reaches GTK as GNOME's text scaling sends it, as the
XSETTINGS value Xft/DPI (served by xsettingsd), or through GDK_DPI_SCALE; both change the resolution
GTK reports, which WebKit applies. (An Xft.dpi resource set with xrdb changes nothing in GTK 3.)"""
from __future__ import annotations

import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import test_wizard
from harness import die_with_parent, end_process, wait_until
from test_wizard import KEY, WizardCase

# The runner's screen is 1280 x 1024 (run_e2e.py); with openbox and no panel its work area is all of it.
SCREEN = (1280, 1024)

# Every button and every line of text that is drawn, with what cuts it off: the page's edge or an
# ancestor that hides its overflow. The contents of boxes that scroll are not cut off (they scroll
# into view), the boxes themselves are checked; text read only by screen readers is left out.
CUT_OFF = """
const out = [];
const slack = 1;
const outside = (r, b) => r.left < b.left - slack || r.top < b.top - slack ||
                          r.right > b.right + slack || r.bottom > b.bottom + slack;
const page = {left: 0, top: 0, right: innerWidth, bottom: innerHeight};
const cutBy = (rect, from) => {
  if (outside(rect, page)) return 'the page';
  for (let a = from; a && a !== document.body; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    if (a.classList.contains('scroll-box') && a !== from) return null;
    if (a !== from && outside(rect, a.getBoundingClientRect())) return a.className || a.tagName;
  }
  return null;
};
const seen = (e) => e.getClientRects().length > 0 && !e.closest('.sr-only');
let lines = 0;
for (const b of document.querySelectorAll('button, a, input, .scroll-box')) {
  if (!seen(b)) continue;
  const by = cutBy(b.getBoundingClientRect(), b.parentElement);
  if (by) out.push(`${b.tagName} "${(b.textContent || b.getAttribute('aria-label') || '').trim()}" cut by ${by}`);
}
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let t = walker.nextNode(); t; t = walker.nextNode()) {
  if (!t.textContent.trim() || !seen(t.parentElement)) continue;
  const range = document.createRange();
  range.selectNodeContents(t);
  for (const r of range.getClientRects()) {
    if (r.width === 0 || r.height === 0) continue;
    lines += 1;
    const by = cutBy(r, t.parentElement);
    if (by) out.push(`"${t.textContent.trim().slice(0, 40)}" (${Math.round(r.left)},${Math.round(r.top)}` +
                     `-${Math.round(r.right)},${Math.round(r.bottom)}) cut by ${by}`);
  }
}
return {cut: out, lines, viewport: [innerWidth, innerHeight]};
"""


def desktop_settings(dpi: float, folder: Path) -> subprocess.Popen:
    """An XSETTINGS manager on the display, as GNOME's settings daemon is, announcing `dpi`."""
    config = folder / "xsettingsd.conf"
    config.write_text(f"Xft/DPI {round(dpi * 1024)}\n")
    proc = subprocess.Popen(["xsettingsd", "-c", str(config)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, preexec_fn=die_with_parent)
    deadline = time.monotonic() + 10
    for line in proc.stderr:  # it says when it holds the screen's settings selection
        if "Took ownership of selection" in line:
            return proc
        if time.monotonic() > deadline:
            break
    end_process(proc)
    raise RuntimeError("xsettingsd did not take the settings selection")


class TextScale(WizardCase):
    # GNOME's "Large Text" and 2 through the desktop's settings, 1.5 through the environment.
    SCALES = {"test_large_text_1_25": (1.25, "xsettings"), "test_text_scale_1_5": (1.5, "environment"),
              "test_text_scale_2": (2.0, "xsettings")}

    @property
    def scale(self) -> float:
        return self.SCALES[self._testMethodName][0]

    def setUp(self):
        if self.SCALES[self._testMethodName][1] == "xsettings":
            self.assertIsNotNone(shutil.which("xsettingsd"), "xsettingsd missing (scripts/install-deps.sh)")
            folder = Path(tempfile.mkdtemp(prefix="e2e-xsettings-"))
            self.addCleanup(shutil.rmtree, folder, True)
            self.addCleanup(end_process, desktop_settings(96 * self.scale, folder))
        super().setUp()

    def desktop_environment(self) -> dict[str, str]:
        if self.SCALES[self._testMethodName][1] == "environment":
            return {"GDK_DPI_SCALE": str(self.scale)}
        return {}

    def assert_nothing_cut_off(self, screen: str) -> None:
        found = self.w.s.execute(CUT_OFF)
        self.assertEqual(found["viewport"], [800, 600], f"{screen}: the page's layout size at {self.scale}")
        self.assertGreater(found["lines"], 3, f"{screen}: no text lines found")
        self.assertEqual(found["cut"], [], f"{screen} at text scale {self.scale}")

    def press(self, text: str) -> None:
        # WebKitWebDriver aims its pointer in CSS pixels of the unzoomed page, so at a text scale
        # its clicks land beside the button; the page's own click does what the user's does.
        self.w.s.execute("arguments[0].click(); return true;", self.w.button(text))

    def walk(self) -> None:
        w = self.w
        # The window: as large as the text asks, shrunk only to the screen.
        wanted = (round(800 * self.scale), round(600 * self.scale))
        fit = min(1.0, SCREEN[0] / wanted[0], SCREEN[1] / wanted[1])
        rect = w.s.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (round(wanted[0] * fit), round(wanted[1] * fit)))

        self.assert_nothing_cut_off("key")
        w.by_testid("key-input").send_keys(KEY)
        self.press("验证并开始安装")
        w.wait_screen("agreement")
        self.assert_nothing_cut_off("agreement")
        w.s.execute("arguments[0].click(); return true;", w.by_testid("agree-checkbox"))
        self.press("下一步")
        w.wait_linux_components()
        self.assert_nothing_cut_off("components")
        self.press("下一步")
        w.wait_screen("endpoint")
        self.press("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.assert_nothing_cut_off("endpoint")
        # Every source holds at half the package: the race cannot finish it elsewhere while we look.
        for target in ("mirror1", "mirror2", "mirror3", "mirror4", "web"):
            test_wizard.STANDINS.mode(target, "hold")
        self.press("开始安装")
        w.wait_screen("progress")
        w.s.execute("arguments[0].click(); return true;", w.by_testid("log-toggle"))
        wait_until(lambda: w.s.execute("return document.querySelector('[data-testid=task-download]') !== null;"),
                   30, "the download's figures")
        self.assert_nothing_cut_off("progress")
        test_wizard.STANDINS.release()
        w.wait_screen("completion", 60)
        self.assert_nothing_cut_off("completion")

    def test_large_text_1_25(self):
        self.walk()

    def test_text_scale_1_5(self):
        self.walk()

    def test_text_scale_2(self):
        self.walk()


def setUpModule():
    test_wizard.setUpModule()


def tearDownModule():
    test_wizard.tearDownModule()


if __name__ == "__main__":
    unittest.main()
