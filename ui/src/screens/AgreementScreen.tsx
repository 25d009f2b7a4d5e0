import { FileText } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { NavRow } from '../components/NavButtons';
import { ScreenHeader } from '../components/ScreenHeader';
import { PROVIDER_NAME, type ScreenProps } from '../wizard';

export function AgreementScreen({ nextStep, prevStep }: ScreenProps) {
  // Consent is asked again every time the step is shown.
  const [agreed, setAgreed] = useState(false);
  return (
    <div class="screen" data-testid="screen-agreement">
      <ScreenHeader icon={<FileText size={20} class="icon-primary" />} title="许可协议" />
      {/* It overflows: a stop for the keyboard, which scrolls it with the arrow keys. */}
      <div
        class="agreement-box scroll-box"
        data-testid="agreement-text"
        role="region"
        aria-labelledby="agreement-title"
        tabindex={0}
      >
        <h2 class="agreement-heading" id="agreement-title">
          软件许可协议
        </h2>
        <p>
          本协议是您（“用户”）与 {PROVIDER_NAME} 中转服务提供方（“我们”）之间就使用 Codex 桌面应用程序及 CC-switch
          配置工具（以下统称“软件”）所订立的法律协议。安装或使用本软件即表示您同意受本协议条款的约束。
        </p>
        <h2 class="agreement-heading">1. 许可授予</h2>
        <p>在遵守本协议条款的前提下，我们授予您一项有限的、非独占的、不可转让的许可，以安装和使用本软件。</p>
        <h2 class="agreement-heading">2. 使用限制</h2>
        <ul class="agreement-list">
          <li>不得对软件进行反向工程、反编译或拆解</li>
          <li>不得将软件用于非法目的</li>
          <li>不得转让、出租或分发软件许可</li>
        </ul>
        <h2 class="agreement-heading">3. 免责声明</h2>
        <p>
          本软件按“原样”提供，不附带任何明示或暗示的保证。对于因使用或无法使用本软件而产生的任何直接、间接、偶然、特殊或后果性损害，我们不承担责任。
        </p>
        <h2 class="agreement-heading">4. 隐私政策</h2>
        <p>您的 API Key 等敏感信息仅保存在本地计算机上，不会上传至我们的服务器。</p>
        <h2 class="agreement-heading">5. 协议变更</h2>
        <p>我们保留随时修改本协议的权利，协议变更将随软件更新通知用户。</p>
      </div>
      <div class="consent-row">
        <input
          id="agree"
          data-testid="agree-checkbox"
          type="checkbox"
          class="checkbox"
          checked={agreed}
          onChange={(event) => setAgreed(event.currentTarget.checked)}
        />
        <label for="agree" class="consent-label">
          我已阅读并同意上述许可协议
        </label>
      </div>
      <NavRow onBack={prevStep} onNext={nextStep} nextLabel="下一步" nextDisabled={!agreed} />
    </div>
  );
}
