import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(join(__dirname, 'theme.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

/** The body of the first block opened by `prelude`, braces balanced. */
function block(prelude: string): string {
  const start = css.indexOf(prelude);
  if (start < 0) throw new Error(`no block ${prelude}`);
  let depth = 0;
  const open = css.indexOf('{', start);
  for (let i = open; i < css.length; i++) {
    if (css[i] === '{') depth++;
    if (css[i] === '}' && --depth === 0) return css.slice(open + 1, i);
  }
  throw new Error(`unclosed block ${prelude}`);
}

const root = block(':root');
const outsideRoot = css.replace(root, '');

describe('theme', () => {
  it.each([
    ['primary-50', '#fff8f5'],
    ['primary-100', '#ffede5'],
    ['primary-200', '#ffd4c2'],
    ['primary-300', '#ffbdaa'],
    ['primary-500', '#d97757'],
    ['primary-600', '#c4654a'],
    ['claude-orange', '#d97757'],
    ['claude-orange-light', '#e8956f'],
    ['claude-warm', '#f5e6d3'],
    ['bg-primary', '#fffaf8'],
    ['bg-secondary', '#fff5f0'],
    ['bg-tertiary', '#fff0e8'],
    ['bg-card', '#fff'],
    ['text-primary', '#2d1810'],
    ['text-secondary', '#5c4033'],
    ['text-muted', '#8b7355'],
    ['border', '#e8ddd5'],
    ['border-hover', '#d4c4b8'],
    ['border-subtle', '#f0e8e0'],
    ['success', '#6b8e5a'],
    ['success-light', '#e8f0e4'],
    ['warning', '#d4a843'],
    ['error', '#c75450'],
    ['white', '#fff'],
  ])('declares the colour token %s as %s', (name, value) => {
    expect(root).toMatch(new RegExp(`--${name}:\\s*${value};`));
  });

  it('takes every colour outside the token list from a token', () => {
    expect(outsideRoot.match(/#[0-9a-f]{3,8}\b|rgba?\(|hsla?\(/gi)).toBeNull();
  });

  it('resets spacing with precedence over every other rule', () => {
    const reset = block('*,\n*::before');
    expect(reset).toMatch(/margin:\s*0 !important/);
    expect(reset).toMatch(/padding:\s*0 !important/);
    expect(reset).toMatch(/box-sizing:\s*border-box/);
  });

  it('applies pointer-over styles only where the pointer can hover', () => {
    const hover = block('@media (hover: hover)');
    expect(hover).toMatch(/:hover/);
    expect(css.replace(hover, '')).not.toMatch(/:hover/);
  });

  it('lets no text be selected, fields excepted', () => {
    expect(block('\nbody {')).toMatch(/user-select:\s*none/);
    expect(block('\ninput {')).toMatch(/user-select:\s*text/);
  });

  it("gives every sized text a line height: the size's own unless a screen sets another", () => {
    // Pixel line heights that belong to each text size.
    const own: Record<string, string> = {
      '12px': '16px',
      '14px': '20px',
      '16px': '24px',
      '18px': '28px',
      '20px': '28px',
      '24px': '32px',
      '30px': '1.2',
      '36px': '40px',
    };
    const rules = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector, body]) => ({
      selector: selector.trim(),
      size: body.match(/font-size:\s*(\d+px)/)?.[1],
      lineHeight: body.match(/line-height:\s*([^;]+);/)?.[1],
    }));
    const sized = rules.filter((rule) => rule.size !== undefined);
    expect(sized.filter((rule) => rule.lineHeight === undefined).map((rule) => rule.selector)).toEqual([]);
    // Pixel line heights always match the size; ratios are the ones a screen asks for.
    for (const rule of sized.filter((r) => r.lineHeight!.endsWith('px'))) {
      expect([rule.selector, rule.lineHeight]).toEqual([rule.selector, own[rule.size!]]);
    }
  });

  it('glows by the opacities of two still shadows, from 30 px at 20 % to 50 px at 30 %', () => {
    const frames = block('@keyframes logoGlow {');
    expect(frames).not.toMatch(/shadow/);
    // 24 samples of ease-in-out, each held an eighth of a second: rising over the first half.
    const opacity = (at: string) => Number(new RegExp(`${at}[^{]*\\{\\s*opacity:\\s*([\\d.]+)`).exec(frames)?.[1]);
    expect([opacity('0%'), opacity('12.5%'), opacity('25%'), opacity('37.5%'), opacity('50%')]).toEqual([
      0, 0.129, 0.5, 0.871, 1,
    ]);
    expect(frames.match(/%/g)).toHaveLength(25);
    expect(block('}\n.logo-glow::before {')).toMatch(
      /box-shadow:\s*0 0 30px color-mix\(in srgb, var\(--primary-500\) 20%/,
    );
    expect(block('}\n.logo-glow::before {')).toMatch(/animation-delay:\s*-1\.5s/);
    expect(block('}\n.logo-glow::after {')).toMatch(
      /box-shadow:\s*0 0 50px color-mix\(in srgb, var\(--primary-500\) 30\.2%/,
    );
  });

  it('stops every endless animation when the desktop asks for reduced motion', () => {
    const reduced = block('@media (prefers-reduced-motion: reduce) {');
    const endless = [...css.matchAll(/\n([^{}\n][^{}]*?)\s*\{[^{}]*animation:[^;{}]*infinite/g)].map((m) =>
      m[1].trim(),
    );
    expect(endless.length).toBeGreaterThan(0);
    for (const selectors of endless) {
      for (const selector of selectors.split(/,\s*/)) expect(reduced).toContain(selector);
    }
    expect(reduced).toMatch(/animation:\s*none/);
  });

  it.each(['fadeInUp', 'scaleIn', 'logoGlow', 'spin', 'pulse'])('defines the animation %s', (name) => {
    expect(css).toContain(`@keyframes ${name} {`);
  });

  it.each([
    ['.page-enter', /animation:\s*fadeInUp 0\.4s/],
    ['.success-check', /animation:\s*scaleIn 0\.4s/],
    ['.logo-glow::before,\n.logo-glow::after', /animation:\s*logoGlow 3s step-end infinite/],
    ['.btn-inner-shadow', /box-shadow:.*!important/],
    ['.input-soft', /box-shadow:.*!important/],
    ['.card-hover', /transition:\s*all 0\.3s/],
    ['.btn-hover-lift', /transition:\s*all 0\.2s/],
  ])('gives the effect %s its timing and precedence', (selector, rule) => {
    expect(block(`${selector} {`)).toMatch(rule);
  });
});
