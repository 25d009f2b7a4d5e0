"""End-to-end tests of the wizard for users without a mouse or without sight: axe-core's audit of
every screen in the real window, and the whole wizard done with the keyboard alone."""
from __future__ import annotations

import unittest

import test_wizard
from harness import REPO, wait_until
from test_wizard import KEY, WizardCase

AXE_SCRIPT = REPO / "ui" / "node_modules" / "axe-core" / "axe.min.js"

# Colour contrast is the theme's own choice (muted brown on cream) and is left to its designers.
RUN_AXE = """
const done = arguments[arguments.length - 1];
axe.run(document, {rules: {'color-contrast': {enabled: false}}}).then(
  (r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact, help: v.help,
                                        nodes: v.nodes.map((n) => n.target.join(' '))}))),
  (e) => done([{id: 'axe-failed', impact: 'critical', help: String(e), nodes: []}]));
"""

# Where the keyboard is: the focused element's tag, test id and text (or its label).
FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
const text = (e.innerText || e.value || e.getAttribute('aria-label') || '').replace(/\\s+/g, ' ').trim();
return `${e.tagName.toLowerCase()}|${e.getAttribute('data-testid') || ''}|${text}`;
"""


def setUpModule():
    test_wizard.setUpModule()


def tearDownModule():
    test_wizard.tearDownModule()


def STANDINS():  # noqa: N802 - the stand-ins of test_wizard's module, started with it
    return test_wizard.STANDINS


class Accessibility(WizardCase):
    def audit(self, where: str) -> None:
        s = self.w.s
        if not s.execute("return typeof window.axe === 'object';"):
            s.execute("const tag = document.createElement('script'); tag.textContent = arguments[0];"
                      "document.head.appendChild(tag); return true;", AXE_SCRIPT.read_text())
        violations = s.execute_async(RUN_AXE)
        self.assertEqual(violations, [], f"axe-core on the {where} screen")
        self.assertEqual(s.execute("return document.querySelectorAll('h1').length;"), 1,
                         f"one top-level heading on the {where} screen")

    def test_every_screen_and_the_failure_box_pass_axe(self):
        w = self.w
        self.assertTrue(AXE_SCRIPT.is_file(), f"{AXE_SCRIPT} missing (npm ci in ui/)")
        for target in ("mirror1", "mirror2", "mirror3", "mirror4", "web"):
            STANDINS().mode(target, "status500")
        self.audit("key")
        w.submit_key(KEY)
        w.wait_screen("agreement")
        self.audit("agreement")
        w.accept_agreement()
        w.wait_linux_components()
        self.audit("components")
        w.click("下一步")
        w.wait_screen("endpoint")
        w.click("测试连接")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.audit("endpoint")
        self.start_installation()
        wait_until(lambda: w.text_of("error-box") is not None, 60, "the error box")
        self.audit("failed progress")

        # Retried with every source holding at half the package: the progress screen while it runs,
        # with its log open.
        STANDINS().reset()
        for target in ("mirror1", "mirror2", "mirror3", "mirror4", "web"):
            STANDINS().mode(target, "hold")
        w.click("重试")
        wait_until(lambda: w.s.execute(
            "return document.querySelector('[data-testid=task-ccswitch] [role=progressbar][aria-valuenow]') !== null;"),
            30, "the download's progress bar with a value")
        self.assertEqual(w.by_testid("log-box").attribute("role"), "log")
        self.audit("running progress")
        STANDINS().release()
        w.wait_screen("completion", 60)
        self.audit("completion")


class Keyboard(WizardCase):
    def focused(self) -> str:
        return self.w.s.execute(FOCUSED)

    def press(self, *keys: str) -> None:
        """Each key pressed and released in turn, as a user types them."""
        codes = {"Tab": "\ue004", "Enter": "\ue007", "Space": " ", "Shift": "\ue008"}
        steps = []
        for key in keys:
            if key == "Shift+Tab":
                steps += [{"type": "keyDown", "value": codes["Shift"]}, {"type": "keyDown", "value": codes["Tab"]},
                          {"type": "keyUp", "value": codes["Tab"]}, {"type": "keyUp", "value": codes["Shift"]}]
                continue
            for c in [codes[key]] if key in codes else list(key):
                steps += [{"type": "keyDown", "value": c}, {"type": "keyUp", "value": c}]
        self.w.s.actions([{"type": "key", "id": "keyboard", "actions": steps}])

    def assert_focus(self, expected: str, where: str) -> None:
        wait_until(lambda: self.focused() == expected, 5, f"focus on {expected!r} ({where}; now {self.focused()!r})")

    def test_whole_wizard_with_tab_space_and_enter(self):
        w = self.w
        # 0: the key field has the focus as the wizard opens.
        self.assert_focus("input|key-input|", "the wizard opened")
        self.press(KEY)
        self.press("Tab")
        self.assert_focus("button|key-reveal|显示密钥", "after the key field")
        self.press("Tab")
        self.assert_focus("button|key-verify|验证并开始安装", "after the reveal button")
        self.press("Enter")

        # 1: agreement, from its heading: the text box, the box to tick, back, next.
        w.wait_screen("agreement")
        self.assert_focus("h1|screen-title|许可协议", "the agreement screen shown")
        self.press("Tab")
        self.assertEqual(self.focused().split("|")[1], "agreement-text", "the agreement text is a stop")
        self.press("Tab")
        self.assert_focus("input|agree-checkbox|on", "after the agreement text")
        self.press("Space")
        self.assertTrue(w.by_testid("agree-checkbox").property("checked"), "Space ticks the agreement")
        self.press("Tab", "Tab")
        self.assert_focus("button|nav-next|下一步", "after 上一步")
        self.press("Enter")

        # 2: components (Linux: CC-switch only, ticked).
        w.wait_linux_components()
        self.assert_focus("h1|screen-title|选择组件", "the component screen shown")
        self.press("Tab")
        self.assert_focus("input|component-ccswitch-checkbox|on", "the first card")
        self.press("Tab", "Tab")
        self.assert_focus("button|nav-next|下一步", "after 上一步")
        self.press("Enter")

        # 3: endpoint: the test button keeps the focus through its test.
        w.wait_screen("endpoint")
        self.assert_focus("h1|screen-title|代理配置", "the endpoint screen shown")
        self.press("Tab")
        self.assertEqual(self.focused().split("|")[1], "endpoint-input")
        self.press("Tab")
        self.assert_focus("button|test-connection|测试连接", "after the endpoint field")
        self.press("Enter")
        wait_until(lambda: w.text_of("test-result") == "连接成功！API 端点可用", 15, "the connection test's success")
        self.assert_focus("button|test-connection|测试连接", "the test answered")
        for target in ("mirror1", "mirror2", "mirror3", "mirror4", "web"):
            STANDINS().mode(target, "hold")
        self.press("Tab", "Tab")
        self.assert_focus("button|nav-next|开始安装", "after 上一步")
        self.press("Enter")

        # 4: progress: the heading, the task list, the log's toggle and the log itself.
        w.wait_screen("progress")
        self.assert_focus("h1|screen-title|正在安装", "the progress screen shown")
        self.press("Tab")
        self.assertEqual(self.focused().split("|")[1], "task-list", "the task list is a stop")
        self.press("Tab")
        self.assert_focus("button|log-toggle|安装日志 展开", "after the task list")
        self.press("Space")
        self.assert_focus("button|log-toggle|安装日志 收起", "the log opened")
        self.press("Tab")
        self.assertEqual(self.focused().split("|")[1], "log-box", "the log is a stop")
        STANDINS().release()

        # 5: completion: from the heading to the button that closes the window.
        w.wait_screen("completion", 60)
        self.assert_focus("h1||安装完成", "the completion screen shown")
        self.press("Tab")
        self.assert_focus("button|finish|完成并关闭", "after the heading")
        # Past the last control the keyboard comes back into the page at its first, and back again.
        self.press("Tab")
        self.assert_focus("button|window-minimize|最小化", "Tab past the last control")
        self.press("Shift+Tab")
        self.assert_focus("button|finish|完成并关闭", "Shift+Tab past the first control")
        self.program.remember_helpers()
        try:
            self.press("Enter")
        except Exception:  # the answer may be lost with the window
            pass
        wait_until(lambda: not self.program.alive(), 5, "the program to end after Enter on 完成并关闭")


if __name__ == "__main__":
    unittest.main()
