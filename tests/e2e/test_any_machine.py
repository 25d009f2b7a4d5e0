"""End-to-end tests of the wizard on machines unlike the developer's: a disk that does not answer.
Same stand-ins and sandboxes as test_wizard.py."""
from __future__ import annotations

import shutil
import time
import unittest
from pathlib import Path

from harness import program_path, wait_until
from test_wizard import KEY, RELAY_ENDPOINT, WizardCase, claude_deep_link, setUpModule, tearDownModule  # noqa: F401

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
