import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { renderScreen } from '../test/renderScreen';
import type { StepId } from '../wizard';
import { CompletionScreen, SUBTITLE_ALL, SUBTITLE_SOME } from './CompletionScreen';

const summaryRows = () => screen.getAllByTestId(/^summary-/).map((row) => row.dataset.testid);

const ALL_STEPS: StepId[] = ['codex', 'ccswitch', 'config', 'cleanup'];
const RUN_STEPS = { codexOffered: true, completedSteps: ALL_STEPS };

describe('CompletionScreen', () => {
  it.each([
    { codex: true, ccswitch: true, rows: ['summary-codex', 'summary-ccswitch', 'summary-provider'] },
    { codex: false, ccswitch: true, rows: ['summary-ccswitch', 'summary-provider'] },
    { codex: true, ccswitch: false, rows: ['summary-codex', 'summary-provider'] },
  ])('codex=$codex ccswitch=$ccswitch lists $rows', ({ codex, ccswitch, rows }) => {
    renderScreen(CompletionScreen, { ...RUN_STEPS, installCodex: codex, installCCSwitch: ccswitch });
    expect(summaryRows()).toEqual(rows);
    expect(screen.getByTestId('completion-subtitle').textContent).toBe(SUBTITLE_ALL);
  });

  it.each([
    // Chosen but never offered (the system did not answer Windows): nothing about Codex.
    { config: { codexOffered: false, completedSteps: ALL_STEPS }, rows: ['summary-ccswitch', 'summary-provider'] },
    // Its step failed (the run goes on): no "已安装", and the subtitle does not claim everything.
    {
      config: { codexOffered: true, completedSteps: ['ccswitch', 'config', 'cleanup'] as StepId[] },
      rows: ['summary-ccswitch', 'summary-provider'],
      subtitle: SUBTITLE_SOME,
    },
    { config: { codexOffered: true, completedSteps: [] }, rows: ['summary-provider'], subtitle: SUBTITLE_SOME },
  ])('lists as installed only what completed: $rows', ({ config, rows, subtitle = SUBTITLE_ALL }) => {
    renderScreen(CompletionScreen, config);
    expect(summaryRows()).toEqual(rows);
    expect(screen.getByTestId('completion-subtitle').textContent).toBe(subtitle);
  });

  it('shows the texts of the summary and the next-step note', () => {
    renderScreen(CompletionScreen, RUN_STEPS);
    expect(screen.getByTestId('summary-codex').textContent).toBe('Codex 桌面端已安装');
    expect(screen.getByTestId('summary-ccswitch').textContent).toBe('CC-switch 配置工具已安装并导入 Brisel');
    expect(screen.getByTestId('summary-provider').textContent).toBe('Brisel 供应商已通过 CC-switch 导入并设为当前');
    expect(screen.getByText('安装完成')).toBeTruthy();
    expect(screen.getByText('所有组件已安装，Brisel 已导入 CC-switch')).toBeTruthy();
    expect(screen.getByText('下一步：').parentElement!.textContent).toBe(
      '下一步：CC-switch 已自动打开并显示 Brisel 供应商，点击其中的「测试连接」即可开始使用。 若 CC-switch 未弹出，请从开始菜单手动打开。',
    );
    expect(screen.getByTestId('finish').textContent).toBe('完成并关闭');
  });

  it('asks the host to close the own window', async () => {
    const fake = installFakeBridge({ 'window:close': () => null });
    renderScreen(CompletionScreen);
    await act(async () => {
      fireEvent.click(screen.getByTestId('finish'));
    });
    await vi.waitFor(() =>
      expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([['window:close', { label: 'main' }]]),
    );
  });

  it('writes a failed close to the console and lets the button be pressed again', async () => {
    const fake = installFakeBridge({
      'window:close': () => {
        throw 'Command window:close not allowed by ACL';
      },
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderScreen(CompletionScreen);
    fireEvent.click(screen.getByTestId('finish'));
    await vi.waitFor(() =>
      expect(errors).toHaveBeenCalledWith('关闭窗口失败：Command window:close not allowed by ACL'),
    );
    fireEvent.click(screen.getByTestId('finish'));
    await vi.waitFor(() => expect(fake.callsOf('window:close')).toHaveLength(2));
    expect(screen.getByTestId('screen-completion')).toBeTruthy();
  });

  it('shows the preview alert on every press and stays', () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    renderScreen(CompletionScreen);
    fireEvent.click(screen.getByTestId('finish'));
    fireEvent.click(screen.getByTestId('finish'));
    expect(alert.mock.calls).toEqual([['安装完成！（浏览器预览模式）'], ['安装完成！（浏览器预览模式）']]);
    expect(screen.getByTestId('screen-completion')).toBeTruthy();
  });
});
