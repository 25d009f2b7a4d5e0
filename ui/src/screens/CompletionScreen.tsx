import { CircleCheck, ExternalLink, Monitor, Settings } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { host } from '../host';
import { codexChosen, PROVIDER_NAME, type ScreenProps } from '../wizard';

function SummaryRow(props: {
  id: string;
  variant: 'installed' | 'provider';
  icon: ComponentChildren;
  title: string;
  status: string;
  check: boolean;
}) {
  return (
    <div class={`summary-row summary-row-${props.variant}`} data-testid={`summary-${props.id}`}>
      {props.icon}
      <div class="summary-text">
        <div class="summary-title">{props.title}</div>
        <div class="summary-status">{props.status}</div>
      </div>
      {props.check && <CircleCheck size={18} class="icon-success summary-check" />}
    </div>
  );
}

async function finish() {
  try {
    await host().finish();
  } catch (failure) {
    // Nothing for the user to act on: the screen stays and the button works again.
    if (typeof failure === 'string') console.error(`关闭窗口失败：${failure}`);
    else console.error('关闭窗口失败：', failure);
  }
}

export const SUBTITLE_ALL = `所有组件已安装，${PROVIDER_NAME} 已导入 CC-switch`;
export const SUBTITLE_SOME = `部分组件未能自动安装，${PROVIDER_NAME} 已导入 CC-switch`;

export function CompletionScreen({ config }: ScreenProps) {
  // A chosen product is listed as installed only when its step completed in the run.
  const done = (chosen: boolean, step: 'codex' | 'ccswitch') => chosen && config.completedSteps.includes(step);
  const codex = done(codexChosen(config), 'codex');
  const ccswitch = done(config.installCCSwitch, 'ccswitch');
  const all = codex === codexChosen(config) && ccswitch === config.installCCSwitch;
  return (
    <div class="completion" data-testid="screen-completion">
      <div class="completion-mark success-check">
        <CircleCheck size={48} class="icon-success" />
      </div>
      <h1 class="completion-title" tabindex={-1}>
        安装完成
      </h1>
      <p class="completion-subtitle" data-testid="completion-subtitle">
        {all ? SUBTITLE_ALL : SUBTITLE_SOME}
      </p>
      <div class="summary-list">
        {codex && (
          <SummaryRow
            id="codex"
            variant="installed"
            icon={<Monitor size={20} class="icon-primary" />}
            title="Codex 桌面端"
            status="已安装"
            check
          />
        )}
        {ccswitch && (
          <SummaryRow
            id="ccswitch"
            variant="installed"
            icon={<Settings size={20} class="icon-primary" />}
            title="CC-switch 配置工具"
            status={`已安装并导入 ${PROVIDER_NAME}`}
            check
          />
        )}
        <SummaryRow
          id="provider"
          variant="provider"
          icon={<CircleCheck size={20} class="icon-success" />}
          title={`${PROVIDER_NAME} 供应商`}
          status="已通过 CC-switch 导入并设为当前"
          check={false}
        />
      </div>
      <div class="next-note">
        <p>
          <strong>下一步：</strong>
          CC-switch 已自动打开并显示 {PROVIDER_NAME} 供应商，点击其中的「测试连接」即可开始使用。 若 CC-switch
          未弹出，请从开始菜单手动打开。
        </p>
      </div>
      <button type="button" class="finish-button" data-testid="finish" onClick={() => void finish()}>
        完成并关闭
        <ExternalLink size={20} />
      </button>
    </div>
  );
}
