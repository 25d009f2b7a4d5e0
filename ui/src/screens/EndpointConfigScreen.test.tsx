import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { renderScreen } from '../test/renderScreen';
import { DEFAULT_API_ENDPOINT } from '../wizard';
import { EndpointConfigScreen } from './EndpointConfigScreen';

const field = () => screen.getByTestId('endpoint-input') as HTMLInputElement;
const testButton = () => screen.getByTestId('test-connection') as HTMLButtonElement;
const start = () => screen.getByTestId('nav-next') as HTMLButtonElement;
const resultLine = () => screen.queryByTestId('test-result');
const HINT = '点击"测试连接"验证配置是否正确';
const edit = (text: string) => fireEvent.input(field(), { target: { value: text } });

describe('EndpointConfigScreen', () => {
  it.each([
    { stored: 'https://relay.test/v1', shown: 'https://relay.test/v1' },
    { stored: '', shown: DEFAULT_API_ENDPOINT },
  ])('starts with "$stored" from config as "$shown"', ({ stored, shown }) => {
    renderScreen(EndpointConfigScreen, { apiEndpoint: stored, apiKey: 'sk-1' });
    expect(field().value).toBe(shown);
    expect(field().placeholder).toBe(DEFAULT_API_ENDPOINT);
    expect((screen.getByTestId('endpoint-key') as HTMLInputElement).value).toBe('sk-1');
    expect((screen.getByTestId('endpoint-key') as HTMLInputElement).disabled).toBe(true);
    expect(resultLine()?.textContent).toBe(HINT);
  });

  it.each([
    { name: 'yes', settle: 'answer', value: true, line: '连接成功！API 端点可用', stored: true },
    { name: 'no', settle: 'answer', value: false, line: '连接失败，请检查端点地址或 API Key', stored: false },
    {
      name: 'a failure string',
      settle: 'fail',
      value: '无法连接到 API 端点',
      line: '连接失败，请检查端点地址或 API Key',
      stored: false,
    },
    {
      name: 'a failure object',
      settle: 'fail',
      value: { odd: true },
      line: '连接失败，请检查端点地址或 API Key',
      stored: false,
    },
  ])('a test answered $name shows "$line"', async ({ settle, value, line, stored }) => {
    const fake = installFakeBridge();
    const view = renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://relay.test/v1', apiKey: 'sk-1' });
    edit(' https://other.test/v1 ');
    fireEvent.click(testButton());
    expect(fake.callsOf('test_connection').map((c) => c.args)).toEqual([
      { endpoint: ' https://other.test/v1 ', apiKey: 'sk-1' },
    ]);
    expect(testButton().textContent).toBe('测试中...');
    // Busy, the button keeps the keyboard focus and ignores presses.
    expect(testButton().disabled).toBe(false);
    expect(testButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(testButton());
    expect(fake.callsOf('test_connection')).toHaveLength(1);
    expect(resultLine()).toBeNull();
    expect(start().disabled).toBe(false);

    if (settle === 'answer') await fake.answer('test_connection', value);
    else await fake.fail('test_connection', value);
    expect(resultLine()?.textContent).toBe(line);
    await vi.waitFor(() => expect(screen.getByTestId('test-announcement').textContent).toBe(line));
    expect(screen.getByTestId('test-announcement').getAttribute('role')).toBe('status');
    expect(testButton().textContent).toBe('测试连接');
    expect(testButton().getAttribute('aria-disabled')).toBe('false');
    expect(view.state.config.apiEndpoint).toBe(stored ? ' https://other.test/v1 ' : 'https://relay.test/v1');
    expect(view.nextStep).not.toHaveBeenCalled();

    edit('https://third.test/v1');
    expect(resultLine()?.textContent).toBe(HINT);
  });

  it('writes a good answer for the tested text even after the field was edited', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://a.test/v1', apiKey: 'sk-1' });
    fireEvent.click(testButton());
    edit('https://b.test/v1');
    await fake.answer('test_connection', true);
    expect(view.state.config.apiEndpoint).toBe('https://a.test/v1');
    // The line speaks of the field's text, which was not tested.
    expect(resultLine()?.textContent).toBe(HINT);
    fireEvent.click(start());
    expect(view.state.config.apiEndpoint).toBe('https://b.test/v1');
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });

  it('writes a good answer that arrives after the screen was left', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://a.test/v1', apiKey: 'sk-1' });
    edit('https://tested.test/v1');
    fireEvent.click(testButton());
    fireEvent.click(screen.getByTestId('nav-back'));
    expect(view.prevStep).toHaveBeenCalledTimes(1);
    expect(view.state.config.apiEndpoint).toBe('https://a.test/v1');
    view.unmount();
    await fake.answer('test_connection', true);
    expect(view.state.config.apiEndpoint).toBe('https://tested.test/v1');
  });

  it('disables the test and the start while the field is empty; spaces count as text', () => {
    renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://a.test/v1' });
    edit('');
    expect(testButton().disabled).toBe(true);
    expect(start().disabled).toBe(true);
    edit('  ');
    expect(testButton().disabled).toBe(false);
    expect(start().disabled).toBe(false);
  });

  it('stores the field as typed on start, without a test', () => {
    const fake = installFakeBridge();
    const view = renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://a.test/v1' });
    edit(' https://typed.test/v1 ');
    fireEvent.click(start());
    expect(start().textContent).toBe('开始安装');
    expect(view.updates).toEqual([{ apiEndpoint: ' https://typed.test/v1 ' }]);
    expect(view.nextStep).toHaveBeenCalledTimes(1);
    expect(fake.calls).toEqual([]);
  });

  it('in preview mode shows the spinner for 600 ms, then success', async () => {
    vi.useFakeTimers();
    const view = renderScreen(EndpointConfigScreen, { apiEndpoint: 'https://a.test/v1' });
    fireEvent.click(testButton());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(599);
    });
    expect(testButton().textContent).toBe('测试中...');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(resultLine()?.textContent).toBe('连接成功！API 端点可用');
    expect(view.state.config.apiEndpoint).toBe('https://a.test/v1');
  });
});
