import { Monitor, Package, Settings } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { NavRow } from '../components/NavButtons';
import { ScreenHeader } from '../components/ScreenHeader';
import { host } from '../host';
import { codexChosen, PROVIDER_NAME, type ScreenProps } from '../wizard';

export const CODEX_SIZE_MB = 150;
export const CCSWITCH_SIZE_MB = 50;

export const SUBTITLES = {
  windows: '选择您需要安装的组件，推荐全部安装以获得最佳体验',
  other: `当前系统将安装 CC-switch 并自动配置 ${PROVIDER_NAME}（Codex 仅 Windows 可用）`,
} as const;

export function requiredSpaceMb(windows: boolean, installCodex: boolean, installCCSwitch: boolean): number {
  return (windows && installCodex ? CODEX_SIZE_MB : 0) + (installCCSwitch ? CCSWITCH_SIZE_MB : 0);
}

interface CardProps {
  id: string;
  checked: boolean;
  onToggle: (checked: boolean) => void;
  icon: ComponentChildren;
  title: string;
  extra?: ComponentChildren;
  description: string;
  size: string;
}

function ComponentCard({ id, checked, onToggle, icon, title, extra, description, size }: CardProps) {
  // The whole card is the label, so a click anywhere on it toggles the box.
  return (
    <label class={`component-card${checked ? ' component-card-checked' : ''}`} data-testid={`component-${id}`}>
      <input
        type="checkbox"
        class="checkbox"
        data-testid={`component-${id}-checkbox`}
        checked={checked}
        onChange={(event) => onToggle(event.currentTarget.checked)}
      />
      <div class="component-body">
        <div class="component-title-row">
          {icon}
          <span class="component-title">{title}</span>
          {extra}
        </div>
        <p class="component-description">{description}</p>
        <p class="component-size">{size}</p>
      </div>
    </label>
  );
}

export function ComponentSelectionScreen({ config, updateConfig, nextStep, prevStep }: ScreenProps) {
  // Codex is offered only once the host has said the system is Windows (at once in preview mode); an
  // answer that does not come, or fails, leaves it out, so nothing is chosen that cannot be installed.
  const [system, setSystem] = useState<'unknown' | 'windows' | 'other'>(config.codexOffered ? 'windows' : 'unknown');

  useEffect(() => {
    let shown = true;
    host()
      .getSystemInfo()
      .then(
        (info) => {
          if (info?.os === 'windows') {
            // Offered only while the card can be seen: a late answer never chooses Codex unseen.
            if (!shown) return;
            setSystem('windows');
            updateConfig({ codexOffered: true });
            return;
          }
          if (shown) setSystem('other');
          // The answer may land after the user has moved on; it still turns Codex off.
          updateConfig({ codexOffered: false, installCodex: false });
        },
        () => undefined,
      );
    return () => {
      shown = false;
    };
  }, [updateConfig]);

  const windows = system === 'windows';
  const codex = windows && codexChosen(config);
  const total = requiredSpaceMb(windows, codex, config.installCCSwitch);
  const nothingChosen = !codex && !config.installCCSwitch;

  return (
    <div class="screen" data-testid="screen-components">
      <ScreenHeader icon={<Package size={20} class="icon-primary" />} title="选择组件" />
      <p class="screen-subtitle" data-testid="components-subtitle">
        {system === 'other' ? SUBTITLES.other : SUBTITLES.windows}
      </p>
      <div class="component-list">
        {windows && (
          <ComponentCard
            id="codex"
            checked={codex}
            onToggle={(checked) => updateConfig({ installCodex: checked })}
            icon={<Monitor size={20} class="icon-primary" />}
            title="Codex 桌面端"
            extra={<span class="pill">Windows</span>}
            description="AI 编程助手桌面应用程序，支持代码生成、问答和自动化任务"
            size="所需空间：约 150 MB"
          />
        )}
        <ComponentCard
          id="ccswitch"
          checked={config.installCCSwitch}
          onToggle={(checked) => updateConfig({ installCCSwitch: checked })}
          icon={<Settings size={20} class="icon-primary" />}
          title="CC-switch 配置工具"
          description="Claude Code 配置切换工具，支持多配置管理和快速切换"
          size="所需空间：约 50 MB"
        />
      </div>
      <div class="total-bar">
        <span class="total-label">总计所需空间：</span>
        <span class="total-value" data-testid="components-total">
          约 {total} MB
        </span>
      </div>
      <NavRow onBack={prevStep} onNext={nextStep} nextLabel="下一步" nextDisabled={nothingChosen} />
    </div>
  );
}
