import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { StepIndicator } from './StepIndicator';

const states = () => [0, 1, 2, 3, 4, 5].map((i) => screen.getByTestId(`step-${i}`).dataset.state);
const filled = () =>
  [0, 1, 2, 3, 4].map((i) => (screen.getByTestId(`step-connector-${i}`).firstChild as HTMLElement).style.width);

describe('StepIndicator', () => {
  it.each([
    { current: 0, states: ['current', 'upcoming', 'upcoming', 'upcoming', 'upcoming', 'upcoming'], filled: 0 },
    { current: 3, states: ['done', 'done', 'done', 'current', 'upcoming', 'upcoming'], filled: 3 },
    { current: 5, states: ['done', 'done', 'done', 'done', 'done', 'current'], filled: 5 },
  ])('at step $current', ({ current, states: expected, filled: count }) => {
    render(<StepIndicator current={current} />);
    expect(states()).toEqual(expected);
    expect(filled()).toEqual([0, 1, 2, 3, 4].map((i) => (i < count ? '100%' : '0%')));
    for (let i = 0; i < 6; i++) {
      const circle = screen.getByTestId(`step-${i}`).firstChild as HTMLElement;
      if (i < current) expect(circle.querySelector('polyline')?.getAttribute('points')).toBe('5 13 9 17 19 7');
      else expect(circle.textContent).toBe(String(i + 1));
    }
  });

  it('names each step by its label and marks the current and the done ones', () => {
    render(<StepIndicator current={2} />);
    const items = screen.getAllByRole('listitem');
    // What a screen reader reads of each item: its text without the hidden parts.
    const spoken = (li: HTMLElement) => {
      const copy = li.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('[aria-hidden="true"]').forEach((e) => e.remove());
      return copy.textContent;
    };
    expect(items.map(spoken)).toEqual(['验证密钥已完成', '许可协议已完成', '选择组件', '代理配置', '正在安装', '完成']);
    expect(items.map((li) => li.getAttribute('aria-current'))).toEqual([null, null, 'step', null, null, null]);
  });

  it('labels the steps in order', () => {
    render(<StepIndicator current={0} />);
    expect([0, 1, 2, 3, 4, 5].map((i) => screen.getByTestId(`step-${i}`).textContent)).toEqual([
      '1验证密钥',
      '2许可协议',
      '3选择组件',
      '4代理配置',
      '5正在安装',
      '6完成',
    ]);
  });
});
