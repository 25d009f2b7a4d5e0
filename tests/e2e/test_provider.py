"""End-to-end: a program built for another provider (its name and identifier, tests/e2e/CMakeLists.txt)
shows that provider wherever the default build shows Brisel, on every screen, in the engine's lines,
in the import link and in the application identifier, and never names Brisel."""
from __future__ import annotations

import os
import urllib.parse

import test_wizard
from harness import PROVIDER_NAME, RELAY_ENDPOINT, wait_until
from test_wizard import KEY, MIRROR_HOSTS, WizardCase, happy_log, log_texts

PROVIDER_ID = os.environ.get("E2E_PROVIDER_ID", "")
INITIAL = PROVIDER_NAME[:1].upper()


def setUpModule():
    test_wizard.setUpModule()


def tearDownModule():
    test_wizard.tearDownModule()


class ProviderIdentity(WizardCase):
    def assert_no_default_provider(self, screen: str) -> None:
        text = self.w.body_text()
        self.assertNotIn("Brisel", text, f"{screen}: the default provider's name is shown")
        tile = self.w.s.execute("return document.querySelector('.title-bar-logo').textContent;")
        self.assertEqual(tile, INITIAL, f"{screen}: the title bar's tile")

    def test_every_screen_names_the_provider_and_never_brisel(self):
        self.assertNotEqual(PROVIDER_NAME, "Brisel", "run with --provider-name: this build must be another provider's")
        self.assertTrue(PROVIDER_ID, "run with --provider-id")
        w = self.w

        # 0: key
        self.assertEqual(w.text_of("version-line"), f"v1.0.0 · Powered by {PROVIDER_NAME}")
        self.assertEqual(w.s.execute("return document.querySelector('.key-logo-tile').textContent;"), INITIAL)
        self.assertEqual(w.s.execute_async(test_wizard.INVOKE, "app:identifier", {"label": "main"}),
                         {"ok": f"com.{PROVIDER_ID}.installer"})
        self.assert_no_default_provider("key")
        w.screenshot("screen-1-key")
        w.submit_key(KEY)

        # 1: agreement, whose contracting party is the provider
        w.wait_screen("agreement")
        self.assertIn(f"本协议是您（“用户”）与 {PROVIDER_NAME} 中转服务提供方（“我们”）之间",
                      w.text_of("agreement-text"))
        self.assert_no_default_provider("agreement")
        w.screenshot("screen-2-agreement")
        w.accept_agreement()

        # 2: components (the subtitle names the provider; wait_linux_components checks it)
        w.wait_linux_components()
        self.assert_no_default_provider("components")
        w.click("下一步")

        # 3: endpoint
        w.wait_screen("endpoint")
        self.assertEqual(w.by_testid("endpoint-input").property("value"), RELAY_ENDPOINT)
        self.assert_no_default_provider("endpoint")
        self.start_installation()

        # 4: installation, then 5: completion
        rows = self.task_states()
        self.assertEqual([i for i, _, _ in rows], ["ccswitch", "config", "cleanup"])
        self.assertEqual(rows[1][2], f"导入 {PROVIDER_NAME} 到 CC-switch")
        self.assert_no_default_provider("progress")
        w.wait_screen("completion", 60)
        want_log = [line.replace("Brisel", PROVIDER_NAME) for line in happy_log(self.home, [MIRROR_HOSTS[0]])]
        self.assertIn(f"正在把 {PROVIDER_NAME} 导入 CC-switch（会唤起 CC-switch 窗口）...", want_log)
        self.assertEqual(log_texts(w.recorded_log()), want_log)
        self.assertEqual(w.text_of("screen-completion").split(" 下一步：")[0],
                         f"安装完成 所有组件已安装，{PROVIDER_NAME} 已导入 CC-switch "
                         f"CC-switch 配置工具 已安装并导入 {PROVIDER_NAME} {PROVIDER_NAME} 供应商 "
                         "已通过 CC-switch 导入并设为当前")
        self.assertTrue(w.has_text(
            f"CC-switch 已自动打开并显示 {PROVIDER_NAME} 供应商，点击其中的「测试连接」即可开始使用。"))
        self.assert_no_default_provider("completion")
        w.screenshot("screen-6-completion")

        # CC-switch is handed the provider under its name
        calls = wait_until(lambda: self.sandbox.calls("xdg-open"), 5, "the import link")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(calls[0][0]).query))
        self.assertEqual(query["name"], PROVIDER_NAME)
        self.assertEqual(query["apiKey"], KEY)
        self.finish_and_close()
