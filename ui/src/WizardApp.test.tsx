import { act, fireEvent, render, renderHook, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from './test/fakeBridge';
import { useWizardState, WizardApp } from './WizardApp';
import { DEFAULT_API_ENDPOINT, INITIAL_CONFIG, type WizardConfig } from './wizard';

const step = () => Number(screen.getByTestId('wizard').dataset.step);
const click = (testId: string) => fireEvent.click(screen.getByTestId(testId));
const typeInto = (testId: string, text: string) =>
  fireEvent.input(screen.getByTestId(testId), { target: { value: text } });
const flush = () => act(async () => undefined);

describe('wizard state', () => {
  it.each([
    { name: 'one field', updates: [{ apiKey: 'k' }], expected: { apiKey: 'k' } },
    {
      name: 'two fields at once',
      updates: [{ apiKey: 'k', apiEndpoint: 'e' }],
      expected: { apiKey: 'k', apiEndpoint: 'e' },
    },
    {
      name: 'last value wins',
      updates: [{ installCodex: false }, { installCodex: true }, { installCodex: false }],
      expected: { installCodex: false },
    },
    {
      name: 'calls in a row',
      updates: [{ apiKey: 'k' }, { installCCSwitch: false }],
      expected: { apiKey: 'k', installCCSwitch: false },
    },
    {
      name: 'an undefined field is no change',
      updates: [{ apiKey: 'k' }, { apiKey: undefined }],
      expected: { apiKey: 'k' },
    },
  ] as { name: string; updates: Partial<WizardConfig>[]; expected: Partial<WizardConfig> }[])(
    'updateConfig merges $name',
    ({ updates, expected }) => {
      const { result } = renderHook(() => useWizardState());
      act(() => updates.forEach((u) => result.current.updateConfig(u)));
      expect(result.current.config).toEqual({ ...INITIAL_CONFIG, ...expected });
    },
  );

  it.each([
    { start: 0, moves: ['prev'], end: 0 },
    { start: 5, moves: ['next'], end: 5 },
    { start: 0, moves: ['next', 'next', 'prev'], end: 1 },
    { start: 4, moves: ['next', 'next', 'next'], end: 5 },
    { start: 1, moves: ['prev', 'prev', 'prev'], end: 0 },
  ])('from step $start, $moves ends at $end', ({ start, moves, end }) => {
    const { result } = renderHook(() => useWizardState(start));
    for (const move of moves) act(() => (move === 'next' ? result.current.nextStep() : result.current.prevStep()));
    expect(result.current.step).toBe(end);
  });
});

describe('WizardApp', () => {
  it('walks all six steps in preview mode without calling anything', async () => {
    vi.useFakeTimers();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    render(<WizardApp />);
    const wrapper = document.querySelector('.page-enter');
    // The keyboard starts on the key field, then at the heading of every later screen.
    const focused = () => document.activeElement?.textContent;
    await flush();
    expect(document.activeElement).toBe(screen.getByTestId('key-input'));
    typeInto('key-input', 'sk-preview');
    click('key-verify');
    await flush();
    expect(step()).toBe(1);
    expect(focused()).toBe('许可协议');
    click('agree-checkbox');
    click('nav-next');
    await flush();
    expect(step()).toBe(2);
    expect(focused()).toBe('选择组件');
    click('nav-next');
    await flush();
    expect(focused()).toBe('代理配置');
    expect((screen.getByTestId('endpoint-input') as HTMLInputElement).value).toBe(DEFAULT_API_ENDPOINT);
    click('nav-next');
    await flush();
    expect(step()).toBe(4);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(24 * 120 + 400);
    });
    expect(step()).toBe(5);
    expect(focused()).toBe('安装完成');
    expect(screen.getAllByTestId(/^summary-/)).toHaveLength(3);
    click('finish');
    expect(alert).toHaveBeenCalledWith('安装完成！（浏览器预览模式）');
    expect(step()).toBe(5);
    // The fade-in wrapper is the same element on every step.
    expect(document.querySelector('.page-enter')).toBe(wrapper);
  });

  it('applies a late Linux answer and installs without Codex', async () => {
    const fake = installFakeBridge({
      validate_api_key: () => ({ valid: true, endpoint: 'https://relay.test/v1', username: null, message: '验证成功' }),
    });
    render(<WizardApp />);
    typeInto('key-input', ' sk-real ');
    click('key-verify');
    await flush();
    click('agree-checkbox');
    click('nav-next');
    await flush();
    expect(fake.callsOf('get_system_info')).toHaveLength(1);
    click('nav-next');
    await flush();
    expect(step()).toBe(3);
    await fake.answer('get_system_info', { os: 'linux', arch: 'x86_64', diskFreeGb: 3 });
    click('nav-next');
    await flush();
    expect(step()).toBe(4);
    expect(fake.callsOf('run_installation')[0].args).toMatchObject({
      apiKey: 'sk-real',
      apiEndpoint: 'https://relay.test/v1',
      installCodex: false,
      installCcswitch: true,
      installPath: '',
    });
  });

  it('shows the stored key when coming back, and forgets an endpoint that was only typed', async () => {
    installFakeBridge({
      validate_api_key: () => ({ valid: true, endpoint: 'https://relay.test/v1', username: null, message: '验证成功' }),
    });
    render(<WizardApp />);
    typeInto('key-input', 'sk-real');
    click('key-verify');
    await flush();
    click('nav-back');
    await flush();
    expect(step()).toBe(0);
    expect((screen.getByTestId('key-input') as HTMLInputElement).value).toBe('sk-real');
    click('key-verify');
    await flush();
    expect((screen.getByTestId('agree-checkbox') as HTMLInputElement).checked).toBe(false);
    click('agree-checkbox');
    click('nav-next');
    await flush();
    click('nav-next');
    await flush();
    typeInto('endpoint-input', 'https://typed.test/v1');
    click('nav-back');
    await flush();
    click('nav-next');
    await flush();
    expect((screen.getByTestId('endpoint-input') as HTMLInputElement).value).toBe('https://relay.test/v1');
  });

  it('labels the window buttons and sends them to the host', async () => {
    const fake = installFakeBridge({ 'window:minimize': () => null });
    render(<WizardApp />);
    expect(screen.getByLabelText('最小化')).toBe(screen.getByTestId('window-minimize'));
    expect(screen.getByLabelText('关闭')).toBe(screen.getByTestId('window-close'));
    click('window-minimize');
    await vi.waitFor(() =>
      expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([['window:minimize', { label: 'main' }]]),
    );
  });

  it('ignores a refused window request', async () => {
    const fake = installFakeBridge({
      'window:close': () => {
        throw 'Command window:close not allowed by ACL';
      },
    });
    const unhandled = vi.fn();
    window.addEventListener('unhandledrejection', unhandled);
    render(<WizardApp />);
    click('window-close');
    await vi.waitFor(() => expect(fake.callsOf('window:close')).toHaveLength(1));
    await flush();
    window.removeEventListener('unhandledrejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    expect(step()).toBe(0);
  });

  it('marks the bar and its title group as drag handles, never the buttons', () => {
    render(<WizardApp />);
    const bar = screen.getByTestId('title-bar');
    const marked = [...document.querySelectorAll('[data-installer-drag-region]')];
    expect(marked).toEqual([bar, bar.firstElementChild]);
    expect(marked.every((el) => el.getAttribute('data-installer-drag-region') === '')).toBe(true);
  });
});
