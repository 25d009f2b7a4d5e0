// Start-up benchmarks time the program from exec to the page's first screen on the display. The
// automation build's page tells them, through a message handler of its own ("ready"), two animation
// frames after its first render: by then that render has been painted. The product never posts it.

interface ReadyHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReadyHandler | undefined> };
  }
}

export const READY_HANDLER = 'ready';

export function announceFirstScreen(win: Window = window): void {
  const post = () => win.webkit?.messageHandlers?.[READY_HANDLER]?.postMessage('ready');
  win.requestAnimationFrame(() => win.requestAnimationFrame(post));
}
