import { describe, expect, it } from 'vitest';
import { browserFrames, FALLBACK_MS } from './frame';

// A window whose frames and timers run only when the test says so.
function fakeWindow(withFrames = true) {
  let next = 1;
  const frames = new Map<number, FrameRequestCallback>();
  const timers = new Map<number, { fn: () => void; at: number }>();
  let now = 0;
  return {
    requestAnimationFrame: withFrames ? (fn: FrameRequestCallback) => (frames.set(next, fn), next++) : undefined,
    cancelAnimationFrame: (id: number) => void frames.delete(id),
    setTimeout: ((fn: () => void, ms: number) => (
      timers.set(next, { fn, at: now + ms }),
      next++
    )) as unknown as Window['setTimeout'],
    clearTimeout: ((id: number) => void timers.delete(id)) as Window['clearTimeout'],
    frame() {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((fn) => fn(now));
    },
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at > now) continue;
        timers.delete(id);
        t.fn();
      }
    },
    pending: () => frames.size + timers.size,
  };
}

describe('browserFrames', () => {
  it('runs the work once, at the next frame', () => {
    const win = fakeWindow();
    let runs = 0;
    browserFrames(win)(() => runs++);
    expect(runs).toBe(0);
    win.frame();
    expect(runs).toBe(1);
    win.advance(FALLBACK_MS);
    expect(runs).toBe(1);
    expect(win.pending()).toBe(0);
  });

  it.each([
    { name: 'frames stop (a minimised window)', withFrames: true },
    { name: 'there are no frames at all', withFrames: false },
  ])('still runs the work once after the fallback time when $name', ({ withFrames }) => {
    const win = fakeWindow(withFrames);
    let runs = 0;
    browserFrames(win)(() => runs++);
    win.advance(FALLBACK_MS - 1);
    expect(runs).toBe(0);
    win.advance(1);
    expect(runs).toBe(1);
    win.frame();
    expect(runs).toBe(1);
    expect(win.pending()).toBe(0);
  });

  it('cancelled work never runs', () => {
    const win = fakeWindow();
    let runs = 0;
    const cancel = browserFrames(win)(() => runs++);
    cancel();
    win.frame();
    win.advance(FALLBACK_MS);
    expect(runs).toBe(0);
    expect(win.pending()).toBe(0);
  });
});
