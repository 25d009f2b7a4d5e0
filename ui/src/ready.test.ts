import { describe, expect, it, vi } from 'vitest';
import { announceFirstScreen, READY_HANDLER } from './ready';

describe('announceFirstScreen', () => {
  it('posts "ready" once, only after the second animation frame', () => {
    const frames: FrameRequestCallback[] = [];
    const postMessage = vi.fn();
    const win = {
      requestAnimationFrame: (cb: FrameRequestCallback) => frames.push(cb),
      webkit: { messageHandlers: { [READY_HANDLER]: { postMessage } } },
    } as unknown as Window;
    announceFirstScreen(win);
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    expect(postMessage).not.toHaveBeenCalled();
    frames.shift()!(16);
    expect(postMessage).toHaveBeenCalledTimes(1);
    expect(postMessage).toHaveBeenCalledWith('ready');
    expect(frames).toHaveLength(0);
  });

  it('does nothing without a ready handler (an ordinary browser)', () => {
    const frames: FrameRequestCallback[] = [];
    const win = { requestAnimationFrame: (cb: FrameRequestCallback) => frames.push(cb) } as unknown as Window;
    announceFirstScreen(win);
    expect(() => {
      frames.shift()!(0);
      frames.shift()!(16);
    }).not.toThrow();
  });
});
