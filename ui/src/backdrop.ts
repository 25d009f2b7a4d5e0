// The two decorative discs behind the wizard are blurred by `--blur-disc`. As a CSS filter on the
// disc elements that blur is computed again whenever anything drawn over a disc repaints (every
// frame of a spinner, every progress render) on machines where no GPU composites the page. Drawn
// instead as SVG images carrying the same blur, the discs are rasterised once and then only copied.
// The style sheet keeps the filter form for a document where the theme cannot be read.

export interface Disc {
  /** Custom property that takes the disc's image. */
  image: string;
  /** Diameter in px. */
  size: number;
  /** Colour token at the gradient's start, and the opacity it has there. */
  token: string;
  alpha: number;
  /** The corner where the gradient starts; it fades to transparent at the opposite corner. */
  from: 'top right' | 'bottom left';
}

export const DISCS: readonly Disc[] = [
  { image: '--bg-disc-top-image', size: 384, token: '--primary-100', alpha: 0.3, from: 'top right' },
  { image: '--bg-disc-bottom-image', size: 320, token: '--claude-warm', alpha: 0.2, from: 'bottom left' },
];

/** How far the blur reaches beyond the disc: three standard deviations, where it has faded out. */
export const reach = (blur: number): number => 3 * blur;

/** An SVG image of the blurred disc, centred, with the blur's reach as margin on every side. */
export function discImage(disc: Disc, color: string, blur: number): string {
  const side = disc.size + 2 * reach(blur);
  const [x1, y1, x2, y2] = disc.from === 'top right' ? [1, 0, 0, 1] : [0, 1, 1, 0];
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}">` +
    `<linearGradient id="g" x1="${x1}" y1="${y1}" x2="${x2}" y2="${y2}">` +
    `<stop offset="0" stop-color="${color}" stop-opacity="${disc.alpha}"/>` +
    `<stop offset="1" stop-color="${color}" stop-opacity="0"/></linearGradient>` +
    `<filter id="b" filterUnits="userSpaceOnUse" x="0" y="0" width="${side}" height="${side}">` +
    `<feGaussianBlur stdDeviation="${blur}"/></filter>` +
    `<circle cx="${side / 2}" cy="${side / 2}" r="${disc.size / 2}" fill="url(#g)" filter="url(#b)"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

const HEX_COLOR = /^#[0-9a-f]{3,8}$/i;

/**
 * Gives the document the disc images, made from the theme's tokens, and marks it so the style
 * sheet uses them. Answers false, leaving the filter form, when the tokens cannot be read.
 */
export function paintBackdrop(root: HTMLElement = document.documentElement): boolean {
  const style = getComputedStyle(root);
  const blur = Number.parseFloat(style.getPropertyValue('--blur-disc'));
  if (!(blur > 0)) return false;
  const images: [string, string][] = [];
  for (const disc of DISCS) {
    const color = style.getPropertyValue(disc.token).trim();
    if (!HEX_COLOR.test(color)) return false;
    images.push([disc.image, discImage(disc, color, blur)]);
  }
  for (const [name, value] of images) root.style.setProperty(name, value);
  root.dataset.backdrop = 'image';
  return true;
}

/**
 * The page's entry: paints the backdrop now if the style sheet is already applied, or else once it
 * has loaded (a module script may run before the style sheet it came with is in place).
 */
export function paintBackdropWhenStyled(doc: Document = document): void {
  if (paintBackdrop(doc.documentElement)) return;
  for (const link of doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')) {
    if (!link.sheet) link.addEventListener('load', () => paintBackdrop(doc.documentElement), { once: true });
  }
}
