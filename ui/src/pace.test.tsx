import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paceDelay, usePaced } from './pace';

describe('paceDelay', () => {
  it.each([
    { case: 'a text right after another waits out the interval', wanted: 'b', shownAt: 1000, now: 1500, wait: 4500 },
    { case: 'a text after the interval goes at once', wanted: 'b', shownAt: 1000, now: 6000, wait: 0 },
    { case: 'a text long after goes at once', wanted: 'b', shownAt: 1000, now: 60_000, wait: 0 },
    { case: 'silence never waits', wanted: '', shownAt: 1000, now: 1001, wait: 0 },
    { case: 'the first text goes at once', wanted: 'a', shownAt: -Infinity, now: 0, wait: 0 },
  ])('$case', ({ wanted, shownAt, now, wait }) => {
    expect(paceDelay(wanted, shownAt, now, 5000)).toBe(wait);
  });
});

function Shown({ text }: { text: string }) {
  return <p data-testid="shown">{usePaced(text, 5000)}</p>;
}

describe('usePaced', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows at most one text per interval, always the latest in the end, and clears at once', () => {
    const view = render(<Shown text="" />);
    const shown = () => view.getByTestId('shown').textContent;
    const say = (text: string) => view.rerender(<Shown text={text} />);

    say('连接失败');
    expect(shown()).toBe('连接失败');
    act(() => void vi.advanceTimersByTime(1000));
    say('');
    expect(shown()).toBe('');
    say('连接成功');
    say('10 MB');
    say('20 MB');
    // Cleared, but the interval of the last announcement still runs: four more seconds.
    act(() => void vi.advanceTimersByTime(3999));
    expect(shown()).toBe('');
    act(() => void vi.advanceTimersByTime(1));
    expect(shown()).toBe('20 MB');

    say('30 MB');
    act(() => void vi.advanceTimersByTime(4999));
    expect(shown()).toBe('20 MB');
    act(() => void vi.advanceTimersByTime(1));
    expect(shown()).toBe('30 MB');

    act(() => void vi.advanceTimersByTime(10_000));
    say('40 MB');
    expect(shown()).toBe('40 MB');
  });
});
