import { fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { renderScreen } from '../test/renderScreen';
import { AgreementScreen } from './AgreementScreen';

describe('AgreementScreen', () => {
  it('enables next only while consent is ticked, by the box or its label', () => {
    const view = renderScreen(AgreementScreen);
    const next = screen.getByTestId('nav-next') as HTMLButtonElement;
    const box = document.getElementById('agree') as HTMLInputElement;
    expect(next.textContent).toBe('下一步');
    expect(next.disabled).toBe(true);
    fireEvent.click(screen.getByText('我已阅读并同意上述许可协议'));
    expect(box.checked).toBe(true);
    expect(next.disabled).toBe(false);
    fireEvent.click(box);
    expect(next.disabled).toBe(true);
    fireEvent.click(box);
    fireEvent.click(next);
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });

  it('goes back at any time', () => {
    const view = renderScreen(AgreementScreen);
    fireEvent.click(screen.getByTestId('nav-back'));
    expect(view.prevStep).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('nav-back').textContent).toBe('上一步');
  });

  it('holds the five numbered sections and the three prohibitions', () => {
    renderScreen(AgreementScreen);
    const text = screen.getByTestId('agreement-text');
    const headings = [...text.querySelectorAll('h2')].map((h) => h.textContent);
    expect(headings).toEqual([
      '软件许可协议',
      '1. 许可授予',
      '2. 使用限制',
      '3. 免责声明',
      '4. 隐私政策',
      '5. 协议变更',
    ]);
    expect([...text.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      '不得对软件进行反向工程、反编译或拆解',
      '不得将软件用于非法目的',
      '不得转让、出租或分发软件许可',
    ]);
  });
});
