import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { renderScreen } from '../test/renderScreen';
import { ComponentSelectionScreen, requiredSpaceMb, SUBTITLES } from './ComponentSelectionScreen';

const total = () => screen.getByTestId('components-total').textContent;
const next = () => screen.getByTestId('nav-next') as HTMLButtonElement;
const box = (id: string) => screen.getByTestId(`component-${id}-checkbox`) as HTMLInputElement;
const linux = { os: 'linux', arch: 'x86_64', diskFreeGb: 12.5 };
const windows = { os: 'windows', arch: 'x86_64', diskFreeGb: 12.5 };

describe('required space', () => {
  it.each([
    { windows: true, codex: true, ccswitch: true, mb: 200 },
    { windows: true, codex: true, ccswitch: false, mb: 150 },
    { windows: true, codex: false, ccswitch: true, mb: 50 },
    { windows: true, codex: false, ccswitch: false, mb: 0 },
    { windows: false, codex: true, ccswitch: true, mb: 50 },
  ])('windows=$windows codex=$codex ccswitch=$ccswitch needs $mb MB', ({ windows, codex, ccswitch, mb }) => {
    expect(requiredSpaceMb(windows, codex, ccswitch)).toBe(mb);
  });
});

describe('ComponentSelectionScreen', () => {
  it('asks the host once for the system and offers Codex, ticked, once it answers Windows', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(ComponentSelectionScreen);
    expect(fake.callsOf('get_system_info').map((c) => c.args)).toEqual([{}]);
    await fake.answer('get_system_info', windows);
    expect(box('codex').checked).toBe(true);
    expect(screen.getByTestId('components-subtitle').textContent).toBe(SUBTITLES.windows);
    expect(total()).toBe('约 200 MB');
    expect(view.updates).toEqual([{ codexOffered: true }]);
  });

  it('on Linux hides Codex, turns it off and counts CC-switch only', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(ComponentSelectionScreen);
    await fake.answer('get_system_info', linux);
    expect(screen.queryByTestId('component-codex')).toBeNull();
    expect(screen.getByTestId('components-subtitle').textContent).toBe(SUBTITLES.other);
    expect(view.state.config).toMatchObject({ installCodex: false, codexOffered: false });
    expect(total()).toBe('约 50 MB');
    fireEvent.click(box('ccswitch'));
    expect(view.state.config.installCCSwitch).toBe(false);
    expect(next().disabled).toBe(true);
  });

  it.each([
    ['no answer yet', async () => undefined],
    ['a failed call', (fake: ReturnType<typeof installFakeBridge>) => fake.fail('get_system_info', 'boom')],
  ])('with %s neither offers nor chooses Codex, and 下一步 goes on with CC-switch alone', async (_name, settle) => {
    const fake = installFakeBridge();
    const view = renderScreen(ComponentSelectionScreen);
    await settle(fake);
    expect(screen.queryByTestId('component-codex')).toBeNull();
    expect(screen.getByTestId('components-subtitle').textContent).toBe(SUBTITLES.windows);
    expect(total()).toBe('约 50 MB');
    expect(view.state.config.codexOffered).toBe(false);
    fireEvent.click(next());
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });

  it.each([
    { os: linux, config: { installCodex: false, codexOffered: false } },
    // Windows answering after the user has moved on: Codex was never seen, so it stays unchosen.
    { os: windows, config: { installCodex: true, codexOffered: false } },
  ])('an answer $os.os after the screen is gone leaves $config', async ({ os, config }) => {
    const fake = installFakeBridge();
    const view = renderScreen(ComponentSelectionScreen);
    fireEvent.click(next());
    view.unmount();
    await fake.answer('get_system_info', os);
    expect(view.state.config).toMatchObject(config);
  });

  it('keeps a Codex choice made on an earlier showing and asks again', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(ComponentSelectionScreen, { codexOffered: true, installCodex: false });
    expect(box('codex').checked).toBe(false);
    await fake.answer('get_system_info', windows);
    expect(box('codex').checked).toBe(false);
    expect(view.state.config.installCodex).toBe(false);
  });

  it('calls nothing in preview mode and offers Codex as on Windows', async () => {
    const view = renderScreen(ComponentSelectionScreen);
    await act(async () => undefined);
    expect(box('codex').checked).toBe(true);
    expect(view.updates).toEqual([{ codexOffered: true }]);
  });

  it.each([
    { click: [], codex: true, ccswitch: true, shown: '约 200 MB', disabled: false },
    { click: ['ccswitch'], codex: true, ccswitch: false, shown: '约 150 MB', disabled: false },
    { click: ['codex'], codex: false, ccswitch: true, shown: '约 50 MB', disabled: false },
    { click: ['codex', 'ccswitch'], codex: false, ccswitch: false, shown: '约 0 MB', disabled: true },
  ])('on Windows, unticking $click gives $shown', async ({ click, codex, ccswitch, shown, disabled }) => {
    const view = renderScreen(ComponentSelectionScreen);
    await act(async () => undefined);
    for (const id of click) fireEvent.click(box(id));
    expect(view.state.config.installCodex).toBe(codex);
    expect(view.state.config.installCCSwitch).toBe(ccswitch);
    expect(total()).toBe(shown);
    expect(next().disabled).toBe(disabled);
  });

  it.each(['Codex 桌面端', 'AI 编程助手桌面应用程序，支持代码生成、问答和自动化任务', '所需空间：约 150 MB'])(
    'a click on the card text "%s" toggles the box',
    async (text) => {
      const view = renderScreen(ComponentSelectionScreen);
      await act(async () => undefined);
      fireEvent.click(screen.getByText(text));
      expect(box('codex').checked).toBe(false);
      expect(view.state.config.installCodex).toBe(false);
    },
  );

  it('moves with the navigation buttons', () => {
    const view = renderScreen(ComponentSelectionScreen);
    fireEvent.click(next());
    fireEvent.click(screen.getByTestId('nav-back'));
    expect(view.nextStep).toHaveBeenCalledTimes(1);
    expect(view.prevStep).toHaveBeenCalledTimes(1);
  });
});
