import { render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderScreen } from './test/renderScreen';
import { providerInitial } from './wizard';

// Every text that names the provider, as it reads with the default name. A provider's build shows
// the same texts with its own name in place of "Brisel", and nothing else changes.
const DEFAULT_TEXTS = {
  version: 'v1.0.0 · Powered by Brisel',
  keyTile: 'B',
  titleTile: 'B',
  agreement:
    '本协议是您（“用户”）与 Brisel 中转服务提供方（“我们”）之间就使用 Codex 桌面应用程序及 CC-switch 配置工具（以下统称“软件”）所订立的法律协议。安装或使用本软件即表示您同意受本协议条款的约束。',
  subtitle: '当前系统将安装 CC-switch 并自动配置 Brisel（Codex 仅 Windows 可用）',
  importRow: '导入 Brisel 到 CC-switch',
  completionSubtitle: '所有组件已安装，Brisel 已导入 CC-switch',
  completionSubtitleSome: '部分组件未能自动安装，Brisel 已导入 CC-switch',
  ccswitchRow: 'CC-switch 配置工具已安装并导入 Brisel',
  providerRow: 'Brisel 供应商已通过 CC-switch 导入并设为当前',
  nextNote:
    '下一步：CC-switch 已自动打开并显示 Brisel 供应商，点击其中的「测试连接」即可开始使用。 若 CC-switch 未弹出，请从开始菜单手动打开。',
};

/** The provider texts of a fresh copy of the page's modules, built with the environment as it is now. */
async function providerTexts(): Promise<{ texts: typeof DEFAULT_TEXTS; shown: string }> {
  vi.resetModules();
  const { KeyVerificationScreen } = await import('./screens/KeyVerificationScreen');
  const { AgreementScreen } = await import('./screens/AgreementScreen');
  const { SUBTITLES } = await import('./screens/ComponentSelectionScreen');
  const { buildTaskList } = await import('./screens/InstallProgressScreen');
  const { CompletionScreen, SUBTITLE_SOME } = await import('./screens/CompletionScreen');
  const { TitleBar } = await import('./components/TitleBar');
  const shown: string[] = [];
  const text = (root: ParentNode, selector: string) => root.querySelector(selector)?.textContent ?? '';

  const key = renderScreen(KeyVerificationScreen).container;
  const title = render(<TitleBar />).container;
  const agreement = renderScreen(AgreementScreen).container;
  // A run in which every chosen step completed.
  const completion = renderScreen(CompletionScreen, {
    codexOffered: true,
    completedSteps: ['codex', 'ccswitch', 'config', 'cleanup'],
  }).container;
  shown.push(...[key, title, agreement, completion].map((c) => c.textContent ?? ''));
  const texts = {
    version: text(key, '[data-testid="version-line"]'),
    keyTile: text(key, '.key-logo-tile'),
    titleTile: text(title, '.title-bar-logo'),
    agreement: text(agreement, '[data-testid="agreement-text"] p'),
    subtitle: SUBTITLES.other,
    importRow: buildTaskList({ installCodex: true, installCCSwitch: true }).find((t) => t.id === 'config')!.name,
    completionSubtitle: text(completion, '.completion-subtitle'),
    completionSubtitleSome: SUBTITLE_SOME,
    ccswitchRow: text(completion, '[data-testid="summary-ccswitch"]'),
    providerRow: text(completion, '[data-testid="summary-provider"]'),
    nextNote: text(completion, '.next-note p'),
  };
  shown.push(texts.subtitle, texts.importRow, texts.completionSubtitleSome);
  return { texts, shown: shown.join('\n') };
}

describe('the provider named by the build', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it('with the default name every text is as it always was', async () => {
    vi.stubEnv('INSTALLER_PROVIDER_NAME', '');
    expect((await providerTexts()).texts).toEqual(DEFAULT_TEXTS);
  });

  it.each([
    { name: 'Nimbus Relay', initial: 'N' },
    { name: '云桥中转', initial: '云' },
  ])('$name replaces Brisel in every text, and the tiles show $initial', async ({ name, initial }) => {
    vi.stubEnv('INSTALLER_PROVIDER_NAME', name);
    const { texts, shown } = await providerTexts();
    const want = Object.fromEntries(
      Object.entries(DEFAULT_TEXTS).map(([k, v]) => [k, k.endsWith('Tile') ? initial : v.replaceAll('Brisel', name)]),
    );
    expect(texts).toEqual(want);
    expect(shown).not.toContain('Brisel');
  });
});

describe('providerInitial', () => {
  it.each([
    { name: 'Brisel', initial: 'B' },
    { name: 'nimbus', initial: 'N' },
    { name: '  relay one', initial: 'R' },
    { name: 'ärger', initial: 'Ä' },
    { name: '云桥', initial: '云' },
    { name: '😀 relay', initial: '😀' },
    { name: '', initial: '' },
  ])('$name gives "$initial"', ({ name, initial }) => {
    expect(providerInitial(name)).toBe(initial);
  });
});
