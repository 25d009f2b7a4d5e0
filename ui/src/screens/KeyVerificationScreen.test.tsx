import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { renderScreen } from '../test/renderScreen';
import { DEFAULT_API_ENDPOINT, INITIAL_CONFIG } from '../wizard';
import { KeyVerificationScreen } from './KeyVerificationScreen';

const keyInput = () => screen.getByTestId('key-input') as HTMLInputElement;
const verifyButton = () => screen.getByTestId('key-verify') as HTMLButtonElement;
const type = (text: string) => fireEvent.input(keyInput(), { target: { value: text } });
const pressEnter = () => fireEvent.keyDown(keyInput(), { key: 'Enter' });

describe('KeyVerificationScreen', () => {
  it('sends and stores the trimmed key, keeps the field as typed and moves one step', async () => {
    const fake = installFakeBridge();
    const view = renderScreen(KeyVerificationScreen);
    type('  sk-abc123  ');
    pressEnter();
    pressEnter();
    expect(fake.callsOf('validate_api_key').map((c) => c.args)).toEqual([{ apiKey: 'sk-abc123' }]);
    expect(verifyButton().textContent).toBe('正在验证...');
    // Busy, the button keeps the keyboard focus and ignores presses.
    expect(verifyButton().disabled).toBe(false);
    expect(verifyButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(verifyButton());
    expect(fake.callsOf('validate_api_key')).toHaveLength(1);

    await fake.answer('validate_api_key', {
      valid: true,
      endpoint: 'https://relay.test/v1',
      username: null,
      message: '验证成功',
    });
    expect(view.state.config).toEqual({ ...INITIAL_CONFIG, apiKey: 'sk-abc123', apiEndpoint: 'https://relay.test/v1' });
    expect(view.nextStep).toHaveBeenCalledTimes(1);
    expect(keyInput().value).toBe('  sk-abc123  ');
  });

  it('starts one verification when the button is clicked twice quickly', async () => {
    const fake = installFakeBridge();
    renderScreen(KeyVerificationScreen);
    type('sk-1');
    fireEvent.click(verifyButton());
    fireEvent.click(verifyButton());
    expect(fake.callsOf('validate_api_key')).toHaveLength(1);
  });

  it.each([
    {
      name: 'refused with a message',
      settle: 'answer',
      value: { valid: false, endpoint: '', username: null, message: 'API Key 无效（HTTP 401）' },
      shown: 'API Key 无效（HTTP 401）',
    },
    {
      name: 'refused without a message',
      settle: 'answer',
      value: { valid: false, endpoint: '', username: null, message: '' },
      shown: 'API Key 无效，请检查后重试',
    },
    {
      name: 'refused with the message missing',
      settle: 'answer',
      value: { valid: false },
      shown: 'API Key 无效，请检查后重试',
    },
    {
      name: 'failed with a message string',
      settle: 'fail',
      value: '无法连接到 API 服务器',
      shown: '无法连接到 API 服务器',
    },
    { name: 'failed with an empty string', settle: 'fail', value: '', shown: 'API Key 验证失败，请检查网络后重试' },
    {
      name: 'failed with something else',
      settle: 'fail',
      value: { code: 7 },
      shown: 'API Key 验证失败，请检查网络后重试',
    },
    {
      name: 'failed with an Error',
      settle: 'fail',
      value: new Error('boom'),
      shown: 'API Key 验证失败，请检查网络后重试',
    },
  ])('shows the failure text when the check is $name and stays', async ({ settle, value, shown }) => {
    const fake = installFakeBridge();
    const view = renderScreen(KeyVerificationScreen);
    type('sk-bad');
    pressEnter();
    if (settle === 'answer') await fake.answer('validate_api_key', value);
    else await fake.fail('validate_api_key', value);

    expect(screen.getByTestId('key-error').textContent).toBe(shown);
    expect(view.updates).toEqual([]);
    expect(view.nextStep).not.toHaveBeenCalled();
    expect(keyInput().value).toBe('sk-bad');
    expect(verifyButton().disabled).toBe(false);
    expect(verifyButton().textContent).toBe('验证并开始安装');

    type('sk-bad2');
    expect(screen.queryByTestId('key-error')).toBeNull();
  });

  it('keeps the button disabled for a blank key and answers Enter with "请输入 API Key"', () => {
    const fake = installFakeBridge();
    renderScreen(KeyVerificationScreen);
    expect(verifyButton().disabled).toBe(true);
    type('   ');
    expect(verifyButton().disabled).toBe(true);
    pressEnter();
    expect(screen.getByTestId('key-error').textContent).toBe('请输入 API Key');
    expect(fake.calls).toEqual([]);
  });

  it('toggles the masked field with the eye button without submitting or clearing the error', () => {
    const fake = installFakeBridge();
    renderScreen(KeyVerificationScreen);
    type(' ');
    pressEnter();
    const eye = screen.getByTestId('key-reveal');
    expect(keyInput().type).toBe('password');
    expect(eye.getAttribute('aria-label')).toBe('显示密钥');
    fireEvent.click(eye);
    expect(keyInput().type).toBe('text');
    expect(eye.getAttribute('aria-label')).toBe('隐藏密钥');
    fireEvent.click(eye);
    expect(keyInput().type).toBe('password');
    expect(screen.getByTestId('key-error').textContent).toBe('请输入 API Key');
    expect(fake.calls).toEqual([]);
  });

  it('starts from the key in config, masked and without error', () => {
    renderScreen(KeyVerificationScreen, { apiKey: 'sk-stored' });
    expect(keyInput().value).toBe('sk-stored');
    expect(keyInput().type).toBe('password');
    expect(screen.queryByTestId('key-error')).toBeNull();
  });

  it('accepts any non-blank key in preview mode with the default endpoint', async () => {
    const view = renderScreen(KeyVerificationScreen);
    type(' sk-preview ');
    await act(async () => {
      pressEnter();
    });
    expect(view.state.config.apiKey).toBe('sk-preview');
    expect(view.state.config.apiEndpoint).toBe(DEFAULT_API_ENDPOINT);
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });

  it('shows the landing texts, the provider link and the version line', () => {
    renderScreen(KeyVerificationScreen);
    const link = screen.getByTestId('provider-link') as HTMLAnchorElement;
    expect(link.textContent).toBe('立即获取');
    expect(link.target).toBe('_blank');
    expect(link.rel).toBe('noopener noreferrer');
    expect(link.href).toMatch(/^https?:\/\//);
    expect(screen.getByTestId('version-line').textContent).toBe('v1.0.0 · Powered by Brisel');
    expect(keyInput().placeholder).toBe('sk-' + 'x'.repeat(24));
    expect(screen.getByText('一键安装 AI 工具，自动配置您的专属中转站')).toBeTruthy();
  });
});
