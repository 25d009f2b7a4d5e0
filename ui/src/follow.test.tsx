import { fireEvent, render } from '@testing-library/preact';
import { useRef } from 'preact/hooks';
import { describe, expect, it } from 'vitest';
import { atBottom, useFollowNewest } from './follow';

describe('atBottom', () => {
  it.each([
    { case: 'scrolled to the end', top: 300, seen: true },
    { case: 'a fraction short of it', top: 296.5, seen: true },
    { case: 'a line short of it', top: 280, seen: false },
    { case: 'at the top', top: 0, seen: false },
  ])('$case', ({ top, seen }) => {
    expect(atBottom({ scrollTop: top, clientHeight: 100, scrollHeight: 400 })).toBe(seen);
  });
  it('a box without overflow is at its bottom', () => {
    expect(atBottom({ scrollTop: 0, clientHeight: 100, scrollHeight: 100 })).toBe(true);
  });
});

// jsdom lays nothing out: each line is 20 px high in a box 100 px high, and scrollTop is not clamped.
function Log({ lines, open = true }: { lines: string[]; open?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const onScroll = useFollowNewest(box, [lines, open]);
  if (!open) return null;
  return (
    <div
      data-testid="box"
      onScroll={onScroll}
      ref={(el) => {
        box.current = el;
        if (el) {
          Object.defineProperty(el, 'clientHeight', { configurable: true, value: 100 });
          Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => 20 * el.children.length });
        }
      }}
    >
      {lines.map((line) => (
        <p key={line}>{line}</p>
      ))}
    </div>
  );
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`);

describe('useFollowNewest', () => {
  it('follows the newest line, stops while the user reads higher up, and follows again at the bottom', () => {
    const view = render(<Log lines={lines(3)} />);
    const box = () => view.getByTestId('box');
    view.rerender(<Log lines={lines(10)} />);
    expect(box().scrollTop).toBe(200);

    box().scrollTop = 40;
    fireEvent.scroll(box());
    view.rerender(<Log lines={lines(12)} />);
    expect(box().scrollTop).toBe(40);

    box().scrollTop = 140;
    fireEvent.scroll(box());
    view.rerender(<Log lines={lines(15)} />);
    expect(box().scrollTop).toBe(300);
  });

  it('a box shown again starts at its newest line, wherever the user left it', () => {
    const view = render(<Log lines={lines(10)} />);
    const box = () => view.getByTestId('box');
    box().scrollTop = 0;
    fireEvent.scroll(box());
    view.rerender(<Log lines={lines(10)} open={false} />);
    view.rerender(<Log lines={lines(11)} open />);
    expect(box().scrollTop).toBe(220);
  });
});
