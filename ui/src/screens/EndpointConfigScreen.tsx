import { CircleCheck, Globe, LoaderCircle } from 'lucide-preact';
import { useRef, useState } from 'preact/hooks';
import { ANNOUNCE_EVERY_MS, usePaced } from '../pace';
import { NavRow } from '../components/NavButtons';
import { ScreenHeader } from '../components/ScreenHeader';
import { host } from '../host';
import { DEFAULT_API_ENDPOINT, type ScreenProps } from '../wizard';

export const TEST_TEXTS = {
  success: '连接成功！API 端点可用',
  error: '连接失败，请检查端点地址或 API Key',
  hint: '点击"测试连接"验证配置是否正确',
} as const;

type TestResult = 'success' | 'error' | null;

export function EndpointConfigScreen({ config, updateConfig, nextStep, prevStep }: ScreenProps) {
  const [endpoint, setEndpoint] = useState(config.apiEndpoint || DEFAULT_API_ENDPOINT);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult>(null);
  const busy = useRef(false);
  // Counts edits so a test answer is shown only for the text still in the field.
  const edits = useRef(0);

  const testConnection = async () => {
    if (busy.current || !endpoint) return;
    busy.current = true;
    const tested = endpoint;
    const editsAtStart = edits.current;
    setTesting(true);
    setResult(null);
    let ok: boolean;
    try {
      ok = await host().testConnection(tested, config.apiKey);
    } catch {
      // The command's own failure text is not shown; the screen has one error line for every failure.
      ok = false;
    }
    // A good answer always concerns the tested text and is stored even if the field changed since
    // or the wizard moved on; a later "开始安装" overwrites it with the field's text.
    if (ok) updateConfig({ apiEndpoint: tested });
    if (edits.current === editsAtStart) setResult(ok ? 'success' : 'error');
    busy.current = false;
    setTesting(false);
  };

  // What a screen reader announces: the outcome, at most once per announcement interval.
  const announced = usePaced(
    result === 'success' ? TEST_TEXTS.success : result === 'error' ? TEST_TEXTS.error : '',
    ANNOUNCE_EVERY_MS,
  );

  const start = () => {
    updateConfig({ apiEndpoint: endpoint });
    nextStep();
  };

  return (
    <div class="screen" data-testid="screen-endpoint">
      <ScreenHeader icon={<Globe size={20} class="icon-primary" />} title="代理配置" />
      <p class="screen-subtitle">确认中转站 API 配置，此配置将自动写入 Codex 和 CC-switch</p>
      <div class="endpoint-blocks">
        <div class="endpoint-card">
          <label for="api-endpoint" class="endpoint-label">
            API 端点地址
          </label>
          <input
            id="api-endpoint"
            data-testid="endpoint-input"
            class="endpoint-input"
            type="text"
            autocomplete="off"
            spellcheck={false}
            placeholder={DEFAULT_API_ENDPOINT}
            value={endpoint}
            onInput={(event) => {
              edits.current += 1;
              setEndpoint(event.currentTarget.value);
              setResult(null);
            }}
          />
        </div>
        <div class="endpoint-card">
          <label for="api-key-readonly" class="endpoint-label">
            API Key
          </label>
          <div class="endpoint-key-row">
            <input
              id="api-key-readonly"
              data-testid="endpoint-key"
              class="endpoint-input endpoint-key"
              type="password"
              disabled
              value={config.apiKey}
            />
            <CircleCheck size={18} class="icon-success" />
            <span class="endpoint-verified">已验证</span>
          </div>
        </div>
        <div class="test-block">
          <div class="test-header">
            <span class="test-title">连接测试</span>
            <button
              type="button"
              class="test-button"
              data-testid="test-connection"
              // Busy, it keeps the focus (a disabled button would drop it); presses meanwhile are ignored.
              disabled={!testing && !endpoint}
              aria-disabled={testing}
              onClick={() => void testConnection()}
            >
              {testing ? (
                <>
                  <LoaderCircle size={14} class="spin" />
                  测试中...
                </>
              ) : (
                '测试连接'
              )}
            </button>
          </div>
          <p class="sr-only" role="status" data-testid="test-announcement">
            {announced}
          </p>
          {result === 'success' && (
            <p class="test-line test-success" data-testid="test-result" data-result="success" aria-hidden="true">
              <CircleCheck size={16} />
              {TEST_TEXTS.success}
            </p>
          )}
          {result === 'error' && (
            <p class="test-line test-error" data-testid="test-result" data-result="error" aria-hidden="true">
              {TEST_TEXTS.error}
            </p>
          )}
          {result === null && !testing && (
            <p class="test-line test-hint" data-testid="test-result" data-result="none">
              {TEST_TEXTS.hint}
            </p>
          )}
        </div>
      </div>
      <NavRow onBack={prevStep} onNext={start} nextLabel="开始安装" nextDisabled={!endpoint} />
    </div>
  );
}
