"""End-to-end tests of the wizard on machines unlike the developer's: a disk that does not answer, no
Chinese font.
Same stand-ins and sandboxes as test_wizard.py."""
from __future__ import annotations

import os
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from harness import program_path, wait_until
import test_wizard
from test_wizard import KEY, RELAY_ENDPOINT, WizardCase, claude_deep_link, setUpModule, tearDownModule  # noqa: F401


def STANDINS():  # noqa: N802  (test_wizard's stand-ins, set up by its setUpModule)
    return test_wizard.STANDINS

# The program's deadline for the disks (DISK_DEADLINE): its system information comes this late.
DISK_DEADLINE_S = 2.0


@unittest.skipUnless(Path("/dev/fuse").exists() and shutil.which("unshare"), "needs /dev/fuse and unshare")
class SlowSystemAnswer(WizardCase):
    """A mounted network share that hangs: get_system_info answers only after its disk deadline."""

    def program_binary(self) -> Path | None:
        wrapper = self.sandbox.root / "with-hanging-share"
        wrapper.write_text("#!/bin/sh\n"
                           f"exec unshare --mount --propagation private {Path(__file__).parent / 'hanging_mount.py'} "
                           f"'{self.sandbox.root / 'share'}' '{program_path()}' \"$@\"\n")
        wrapper.chmod(0o755)
        return wrapper

    def test_next_before_the_answer_installs_and_imports_no_codex(self):
        w = self.w
        w.by_testid("key-input").send_keys(KEY)
        w.click("验证并开始安装")
        w.wait_screen("agreement")
        w.accept_agreement()
        w.wait_screen("components")
        shown = time.monotonic()
        # Half a second on: the answer is still out (it comes within a tenth of a second without the share).
        time.sleep(0.5)
        self.assertEqual(w.text_of("components-subtitle"), "选择您需要安装的组件，推荐全部安装以获得最佳体验")
        self.assertEqual(w.s.execute("return [...document.querySelectorAll('label[data-testid^=\"component-\"]')]"
                                     ".map(e => e.getAttribute('data-testid'));"), ["component-ccswitch"],
                         "no Codex card before the system has answered")
        self.assertEqual(w.text_of("components-total"), "约 50 MB")
        w.click("下一步")
        w.wait_screen("endpoint")
        self.assertLess(time.monotonic() - shown, DISK_DEADLINE_S, "下一步 was pressed before the answer")
        # The late answer lands while the endpoint screen shows; it chooses nothing.
        time.sleep(DISK_DEADLINE_S)
        self.start_installation()
        self.assertEqual([i for i, _, _ in self.task_states()], ["ccswitch", "config", "cleanup"])
        w.wait_screen("completion", 60)
        links = [c for c in self.sandbox.calls("xdg-open") if c and c[0].startswith("ccswitch://")]
        self.assertEqual(links, [[claude_deep_link(KEY, RELAY_ENDPOINT)]], "one import link, for Claude Code")
        rows = w.s.execute("return [...document.querySelectorAll('[data-testid^=\"summary-\"]')]"
                           ".map(e => e.getAttribute('data-testid'));")
        self.assertEqual(rows, ["summary-ccswitch", "summary-provider"])
        self.assertNotIn("Codex", w.text_of("screen-completion").replace("CC-switch", ""))
        self.assertEqual(w.text_of("completion-subtitle"), "所有组件已安装，Brisel 已导入 CC-switch")
        w.screenshot("completion")


# Every visible text node with a CJK character: its drawn width, and its width when its element is
# set to the page's own font alone (before the generic family). Equal widths mean the page already
# draws it with that font; a missing glyph would be drawn by another font, or as nothing.
MEASURE_CJK = r"""
const done = arguments[arguments.length - 1];
const EMBEDDED = '"Installer CJK"';
const cjk = /[\u2e80-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]/;
const width = (node) => {
  const range = document.createRange();
  range.selectNodeContents(node);
  return [...range.getClientRects()].reduce((sum, r) => sum + r.width, 0);
};
(async () => {
  await Promise.all(['400', '500', '600', '700'].map((w) => document.fonts.load(`${w} 16px ${EMBEDDED}`, '中')));
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!cjk.test(node.textContent) || el.getClientRects().length === 0) continue;
    const families = getComputedStyle(el).fontFamily.split(',').map((f) => f.trim());
    const generic = families[families.length - 1];
    const drawn = width(node);
    const before = el.style.fontFamily;
    el.style.fontFamily = `${EMBEDDED}, ${generic}`;
    const embedded = width(node);
    el.style.fontFamily = generic;
    const without = width(node);
    el.style.fontFamily = before;
    out.push({ text: node.textContent.trim(), drawn, embedded, without,
               embeddedLast: families.slice(-2).join(',') });
  }
  return out;
})().then(done, (e) => done({ error: String(e) }));
"""


class NoChineseFont(WizardCase):
    """A machine whose fonts have no CJK font at all (fontconfig knows only DejaVu)."""

    def desktop_environment(self) -> dict[str, str]:
        conf = self.sandbox.root / "fonts.conf"
        conf.write_text('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                        f"  <cachedir>{self.sandbox.root / 'fontconfig-cache'}</cachedir>\n</fontconfig>\n")
        return {"FONTCONFIG_FILE": str(conf)}

    def assert_drawn_with_embedded_font(self, screen: str) -> None:
        nodes = self.w.s.execute_async(MEASURE_CJK)
        self.assertIsInstance(nodes, list, nodes)
        self.assertTrue(nodes, f"{screen}: no Chinese text found")
        for node in nodes:
            with self.subTest(screen=screen, text=node["text"]):
                self.assertEqual(node["embeddedLast"], "\"Installer CJK\",sans-serif"
                                 if node["embeddedLast"].endswith("sans-serif") else "\"Installer CJK\",monospace")
                self.assertGreater(node["drawn"], 0)
                self.assertAlmostEqual(node["drawn"], node["embedded"], delta=0.5)
        # Without it these machines have no glyph for them: the measurement tells the two apart.
        self.assertTrue(any(abs(n["without"] - n["drawn"]) > 1 for n in nodes), f"{screen}: {nodes[:3]}")

    def test_every_screen_draws_its_chinese_text_with_the_page_font(self):
        env = dict(os.environ, FONTCONFIG_FILE=self.sandbox.extra_env["FONTCONFIG_FILE"])
        listed = subprocess.run(["fc-list", ":lang=zh", "family"], env=env, capture_output=True, text=True)
        self.assertEqual(listed.stdout.strip(), "", "the font configuration has no Chinese font")

        w = self.w
        STANDINS().mode("mirror1", "hold")  # the progress screen stays while it is measured
        self.assert_drawn_with_embedded_font("key")
        w.screenshot("key")
        w.by_testid("key-input").send_keys(KEY)
        w.click("验证并开始安装")
        w.wait_screen("agreement")
        self.assert_drawn_with_embedded_font("agreement")
        w.accept_agreement()
        w.wait_linux_components()
        self.assert_drawn_with_embedded_font("components")
        w.click("下一步")
        w.wait_screen("endpoint")
        w.click("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.assert_drawn_with_embedded_font("endpoint")
        self.start_installation()
        wait_until(lambda: any("尝试下载源 1/5" in line for line in w.recorded_log()), 15, "the first download source")
        self.assert_drawn_with_embedded_font("progress")
        w.screenshot("progress")
        STANDINS().release()
        w.wait_screen("completion", 60)
        self.assert_drawn_with_embedded_font("completion")
        w.screenshot("completion")
