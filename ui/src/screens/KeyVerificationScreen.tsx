import {
  ArrowRight,
  CircleExclamationPoint,
  Eye,
  EyeOff,
  Key,
  LoaderCircle,
  Shield,
  Sparkles,
  Zap,
} from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { host } from '../host';
import { PROVIDER_HOMEPAGE, PROVIDER_INITIAL, PROVIDER_NAME, VERSION, type ScreenProps } from '../wizard';

export const KEY_TEXTS = {
  blank: '请输入 API Key',
  invalid: 'API Key 无效，请检查后重试',
  failed: 'API Key 验证失败，请检查网络后重试',
} as const;

export function KeyVerificationScreen({ config, updateConfig, nextStep }: ScreenProps) {
  const [keyText, setKeyText] = useState(config.apiKey);
  const [verifying, setVerifying] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [error, setError] = useState('');
  // State updates land only on the next render; the ref stops a second Enter in the same tick.
  const busy = useRef(false);

  const submit = async () => {
    if (busy.current) return;
    const key = keyText.trim();
    if (!key) {
      setError(KEY_TEXTS.blank);
      return;
    }
    busy.current = true;
    setVerifying(true);
    setError('');
    try {
      const result = await host().validateApiKey(key);
      if (!result.valid) {
        setError(result.message || KEY_TEXTS.invalid);
        return;
      }
      updateConfig({ apiKey: key, apiEndpoint: result.endpoint });
      nextStep();
    } catch (failure) {
      // An empty failure string would leave the user with no message at all.
      setError(typeof failure === 'string' && failure !== '' ? failure : KEY_TEXTS.failed);
    } finally {
      busy.current = false;
      setVerifying(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <div class="key-screen" data-testid="screen-key">
      <div class="bg-pattern key-screen-pattern" aria-hidden="true" />
      <div class="key-column">
        <div class="key-logo">
          <div class="key-logo-halo" aria-hidden="true" />
          <div class="key-logo-glow logo-glow" aria-hidden="true" />
          <div class="key-logo-tile">{PROVIDER_INITIAL}</div>
          <div class="key-logo-dot key-logo-dot-warning" aria-hidden="true" />
          <div class="key-logo-dot key-logo-dot-primary" aria-hidden="true" />
        </div>

        <div class="key-headline">
          <h1 class="key-title">
            <span class="text-gradient">Codex</span>
            <span class="key-title-amp">&amp;</span>
            <span class="text-gradient">CC-switch</span>
          </h1>
          <p class="key-subtitle">一键安装 AI 工具，自动配置您的专属中转站</p>
        </div>

        <div class="key-features">
          <div class="key-feature">
            <Zap size={18} class="icon-warning" />
            快速安装
          </div>
          <div class="key-feature">
            <Shield size={18} class="icon-success" />
            安全配置
          </div>
          <div class="key-feature">
            <Sparkles size={18} class="icon-primary" />
            智能优化
          </div>
        </div>

        <div class="key-card card-hover">
          <div class="key-card-header">
            <div class="key-card-tile">
              <Key size={22} />
            </div>
            <div>
              <h2 class="key-card-title">验证您的身份</h2>
              <p class="key-card-hint" id="api-key-hint">
                输入 API Key 以开始安装
              </p>
            </div>
          </div>

          <div class="key-field">
            <input
              id="api-key"
              data-testid="key-input"
              aria-labelledby="api-key-hint"
              data-autofocus
              class={`key-input input-soft${error ? ' key-input-error' : ''}`}
              type={revealed ? 'text' : 'password'}
              placeholder="sk-xxxxxxxxxxxxxxxxxxxxxxxx"
              autocomplete="off"
              spellcheck={false}
              value={keyText}
              onInput={(event) => {
                setKeyText(event.currentTarget.value);
                setError('');
              }}
              onKeyDown={onKeyDown}
            />
            <button
              type="button"
              class="key-reveal"
              data-testid="key-reveal"
              aria-label={revealed ? '隐藏密钥' : '显示密钥'}
              onClick={() => setRevealed((shown) => !shown)}
            >
              {revealed ? <EyeOff size={18} /> : <Eye size={18} />}
            </button>
          </div>

          {error && (
            <div class="key-error" data-testid="key-error" role="alert">
              <CircleExclamationPoint size={16} />
              <span>{error}</span>
            </div>
          )}

          <button
            type="button"
            class="key-verify btn-hover-lift btn-inner-shadow"
            data-testid="key-verify"
            // Busy, it keeps the focus (a disabled button would drop it); submit ignores presses meanwhile.
            disabled={!verifying && !keyText.trim()}
            aria-disabled={verifying}
            onClick={() => void submit()}
          >
            {verifying ? (
              <>
                <LoaderCircle size={20} class="spin" />
                正在验证...
              </>
            ) : (
              <>
                验证并开始安装
                <ArrowRight size={20} />
              </>
            )}
          </button>

          <div class="divider-gradient key-divider" aria-hidden="true" />

          <p class="key-footer">
            还没有 API Key？{' '}
            <a href={PROVIDER_HOMEPAGE} target="_blank" rel="noopener noreferrer" data-testid="provider-link">
              立即获取
            </a>
          </p>
        </div>

        <p class="key-version" data-testid="version-line">
          v{VERSION} · Powered by {PROVIDER_NAME}
        </p>
      </div>
    </div>
  );
}
