import { h, options, render } from 'preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { FALLBACK_MS, renderOncePerFrame } from './frame';

// A window whose frames and timers run only when the test says so.
function fakeWindow() {
  let next = 1;
  const frames = new Map<number, FrameRequestCallback>();
  const timers = new Map<number, { fn: () => void; at: number }>();
  let now = 0;
  return {
    requestAnimationFrame: (fn: FrameRequestCallback) => (frames.set(next, fn), next++),
    cancelAnimationFrame: (id: number) => void frames.delete(id),
    setTimeout: ((fn: () => void, ms: number) => (timers.set(next, { fn, at: now + ms }), next++)) as unknown as Window['setTimeout'],
    clearTimeout: ((id: number) => void timers.delete(id)) as Window['clearTimeout'],
    frame() {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((fn) => fn(now));
    },
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now) (timers.delete(id), t.fn());
    },
    pending: () => frames.size + timers.size,
  };
}

const saved = options.debounceRendering;
afterEach(() => {
  options.debounceRendering = saved;
});

function mount() {
  let renders = 0;
  let set: (n: number) => void = () => undefined;
  function Counter() {
    const [n, setN] = useState(0);
    set = setN;
    renders += 1;
    return h('p', null, String(n));
  }
  const root = document.createElement('div');
  render(h(Counter, null), root);
  return { root, set: (n: number) => set(n), renders: () => renders };
}

describe('renderOncePerFrame', () => {
  it('turns any number of state changes between two frames into one render at the frame', async () => {
    const win = fakeWindow();
    renderOncePerFrame(win);
    const page = mount();
    expect(page.renders()).toBe(1);
    for (let i = 1; i <= 500; i++) page.set(i);
    await Promise.resolve();
    expect(page.renders()).toBe(1);
    expect(page.root.textContent).toBe('0');
    win.frame();
    expect(page.renders()).toBe(2);
    expect(page.root.textContent).toBe('500');
    win.advance(FALLBACK_MS);
    expect(page.renders()).toBe(2);
    expect(win.pending()).toBe(0);
  });

  it('still renders without frames (a minimised window), once, after the fallback time', () => {
    const win = fakeWindow();
    renderOncePerFrame(win);
    const page = mount();
    page.set(7);
    win.advance(FALLBACK_MS - 1);
    expect(page.root.textContent).toBe('0');
    win.advance(1);
    expect(page.root.textContent).toBe('7');
    win.frame();
    expect(page.renders()).toBe(2);
    expect(win.pending()).toBe(0);
  });
});
