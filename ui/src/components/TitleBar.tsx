import { Minus, X } from 'lucide-preact';
import { DRAG_REGION_ATTRIBUTE, requestWindow, type WindowAction } from '../bridge';
import { PROVIDER_INITIAL } from '../wizard';

// No value: only a press on the marked element itself moves the window, never one on a child.
const dragHandle = { [DRAG_REGION_ATTRIBUTE]: '' };

function windowButton(action: WindowAction) {
  // A refused or failed request leaves the window as it is; the title bar shows no errors.
  return () => void requestWindow(action).catch(() => undefined);
}

export function TitleBar() {
  return (
    // The bar and its left group are drag handles; a press on a child (tile, texts, buttons) never drags.
    <header class="title-bar" data-testid="title-bar" {...dragHandle}>
      <div class="title-bar-brand" {...dragHandle}>
        <div class="title-bar-logo">{PROVIDER_INITIAL}</div>
        <span class="title-bar-title">Codex &amp; CC-switch</span>
        <span class="pill title-bar-pill">安装程序</span>
      </div>
      <div class="title-bar-buttons">
        <button
          type="button"
          class="window-button"
          aria-label="最小化"
          data-testid="window-minimize"
          onClick={windowButton('minimize')}
        >
          <Minus size={16} />
        </button>
        <button
          type="button"
          class="window-button window-button-close"
          aria-label="关闭"
          data-testid="window-close"
          onClick={windowButton('close')}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
}
