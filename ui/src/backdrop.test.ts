import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  DISCS,
  GLOW_PEAK,
  GLOW_REST,
  LOGO_HALO,
  LOGO_SIZE,
  paintBackdrop,
  paintBackdropWhenStyled,
  reach,
} from './backdrop';

const THEME = readFileSync(join(__dirname, 'theme.css'), 'utf8');

function useSheet(text: string): void {
  const sheet = document.createElement('style');
  sheet.dataset.test = 'theme';
  sheet.textContent = text;
  document.head.appendChild(sheet);
}

/** The SVG document inside a `url("data:image/svg+xml,…")` value. */
function svgOf(value: string): Document {
  const found = /^url\("data:image\/svg\+xml,([^"]*)"\)$/.exec(value.trim());
  if (!found) throw new Error(`not an SVG image: ${value}`);
  return new DOMParser().parseFromString(decodeURIComponent(found[1]), 'image/svg+xml');
}

const attr = (doc: Document, selector: string, name: string): number | string => {
  const value = doc.querySelector(selector)?.getAttribute(name) ?? '';
  return Number.isNaN(Number(value)) || value === '' ? value : Number(value);
};

afterEach(() => {
  document.head.querySelectorAll('[data-test]').forEach((s) => s.remove());
  const root = document.documentElement;
  root.removeAttribute('data-backdrop');
  root.removeAttribute('style');
});

describe('paintBackdrop', () => {
  it('draws each disc from the theme: its size, colour, opacity, corner and the 64 px blur', () => {
    useSheet(THEME);
    expect(paintBackdrop()).toBe(true);
    const root = document.documentElement;
    expect(root.dataset.backdrop).toBe('image');
    const expected = {
      '--bg-disc-top-image': { size: 384, color: '#ffede5', alpha: 0.3, line: [1, 0, 0, 1] },
      '--bg-disc-bottom-image': { size: 320, color: '#f5e6d3', alpha: 0.2, line: [0, 1, 1, 0] },
    };
    for (const [property, disc] of Object.entries(expected)) {
      const svg = svgOf(root.style.getPropertyValue(property));
      const side = disc.size + 2 * 192;
      expect([attr(svg, 'svg', 'width'), attr(svg, 'svg', 'height')]).toEqual([side, side]);
      expect([attr(svg, 'circle', 'cx'), attr(svg, 'circle', 'cy'), attr(svg, 'circle', 'r')]).toEqual([
        side / 2,
        side / 2,
        disc.size / 2,
      ]);
      expect(['x1', 'y1', 'x2', 'y2'].map((n) => attr(svg, 'linearGradient', n))).toEqual(disc.line);
      const stops = [...svg.querySelectorAll('stop')].map((s) => [
        s.getAttribute('stop-color'),
        Number(s.getAttribute('stop-opacity')),
      ]);
      expect(stops).toEqual([
        [disc.color, disc.alpha],
        [disc.color, 0],
      ]);
      expect(attr(svg, 'feGaussianBlur', 'stdDeviation')).toBe(64);
      // The filter region is the whole image, so the blur is not cut short inside it.
      expect(['x', 'y', 'width', 'height'].map((n) => attr(svg, 'filter', n))).toEqual([0, 0, side, side]);
    }
  });

  it.each([
    ['no blur token', ':root { --primary-100: #ffede5; --claude-warm: #f5e6d3; }'],
    ['a blur of zero', ':root { --blur-disc: 0px; --primary-100: #ffede5; --claude-warm: #f5e6d3; }'],
    ['a missing colour', ':root { --blur-disc: 64px; --primary-100: #ffede5; }'],
    ['a colour that is not hex', ':root { --blur-disc: 64px; --primary-100: #ffede5; --claude-warm: "a<b"; }'],
  ])('keeps the filter form with %s', (_, sheet) => {
    useSheet(sheet);
    expect(paintBackdrop()).toBe(false);
    const root = document.documentElement;
    expect(root.dataset.backdrop).toBeUndefined();
    for (const disc of DISCS) expect(root.style.getPropertyValue(disc.image)).toBe('');
  });
});

describe('paintBackdropWhenStyled', () => {
  it('waits for a style sheet that is still loading, then paints', () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.dataset.test = 'loading';
    document.head.appendChild(link);
    paintBackdropWhenStyled();
    expect(document.documentElement.dataset.backdrop).toBeUndefined();
    useSheet(THEME);
    link.dispatchEvent(new Event('load'));
    expect(document.documentElement.dataset.backdrop).toBe('image');
  });

  it('paints at once when the theme is already applied', () => {
    useSheet(THEME);
    paintBackdropWhenStyled();
    expect(document.documentElement.dataset.backdrop).toBe('image');
  });
});

describe('the style sheet and the disc images agree', () => {
  const css = THEME.replace(/\/\*[\s\S]*?\*\//g, '');
  const block = (prelude: string): string => {
    const start = css.indexOf(`${prelude} {`);
    if (start < 0) throw new Error(`no block ${prelude}`);
    return css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  };

  it("grows each disc by the blur's reach, three standard deviations", () => {
    const grown = block(":root[data-backdrop='image'] .bg-disc");
    expect(grown).toContain(`--disc-reach: calc(${reach(1)} * var(--blur-disc));`);
    expect(grown).toContain('width: calc(var(--disc-size) + 2 * var(--disc-reach));');
    expect(grown).toContain('height: calc(var(--disc-size) + 2 * var(--disc-reach));');
    expect(grown).toContain('background: var(--disc-image) no-repeat center / 100% 100%;');
  });

  it.each(DISCS.map((disc) => [disc.image, disc] as const))('%s', (_, disc) => {
    const name = disc.image.replace(/^--(.*)-image$/, '$1');
    const own = block(`.${name}`);
    expect(own).toContain(`--disc-size: ${disc.size}px;`);
    expect(own).toContain(`--disc-image: var(${disc.image});`);
    const [vertical, horizontal] = disc.from === 'top right' ? ['top', 'right'] : ['bottom', 'left'];
    const moved = block(`:root[data-backdrop='image'] .${name}`);
    for (const side of [vertical, horizontal]) {
      expect(own).toContain(`${side}: 0;`);
      expect(moved).toContain(`${side}: calc(-1 * var(--disc-reach));`);
    }
  });
});

describe('the logo halo and glow as images', () => {
  const css = THEME.replace(/\/\*[\s\S]*?\*\//g, '');
  it.each([
    { layer: LOGO_HALO, blur: 24, inset: 'calc(-3 * var(--blur-halo))', rule: '.key-logo-halo' },
    { layer: GLOW_REST, blur: 15, inset: '-45px', rule: '.logo-glow::before' },
    { layer: GLOW_PEAK, blur: 25, inset: '-75px', rule: '.logo-glow::after' },
  ])('$layer.image: blurred by $blur px, its element grown by the reach', ({ layer, blur, inset, rule }) => {
    useSheet(THEME);
    expect(paintBackdrop()).toBe(true);
    const svg = svgOf(document.documentElement.style.getPropertyValue(layer.image));
    const side = LOGO_SIZE + 2 * reach(blur);
    expect([attr(svg, 'svg', 'width'), attr(svg, 'feGaussianBlur', 'stdDeviation')]).toEqual([side, blur]);
    expect([attr(svg, 'rect', 'x'), attr(svg, 'rect', 'width'), attr(svg, 'rect', 'rx')]).toEqual([
      reach(blur),
      LOGO_SIZE,
      24,
    ]);
    const start = css.indexOf(`:root[data-backdrop='image'] ${rule} {`);
    const own = css.slice(start, css.indexOf('}', start));
    expect(own).toContain(`inset: ${inset};`);
    expect(own).toContain(`background: var(${layer.image}) no-repeat center / 100% 100%;`);
  });
});
