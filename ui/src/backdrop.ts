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

/** The key screen's logo tile, and the pieces drawn around it: its halo and its glow's two extremes. */
export const LOGO_SIZE = 96;
export interface LogoLayer {
  image: string;
  /** Standard deviation of the blur in px: a CSS blur() radius, or half a box shadow's blur. */
  blur: (haloBlur: number) => number;
}
export const LOGO_HALO: LogoLayer = { image: '--logo-halo-image', blur: (halo) => halo };
/** `logoGlow`'s start and end, 0 0 30px, and its middle, 0 0 50px. */
export const GLOW_REST: LogoLayer = { image: '--logo-glow-rest-image', blur: () => 15 };
export const GLOW_PEAK: LogoLayer = { image: '--logo-glow-peak-image', blur: () => 25 };

/** A blurred rounded square of the logo's size, `fill` given as SVG paint, with the blur's reach around it. */
export function logoImage(blur: number, radius: number, fill: string, defs = ''): string {
  const margin = reach(blur);
  const side = LOGO_SIZE + 2 * margin;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}">${defs}` +
    `<filter id="b" filterUnits="userSpaceOnUse" x="0" y="0" width="${side}" height="${side}">` +
    `<feGaussianBlur stdDeviation="${blur}"/></filter>` +
    `<rect x="${margin}" y="${margin}" width="${LOGO_SIZE}" height="${LOGO_SIZE}" rx="${radius}" ${fill} ` +
    `filter="url(#b)"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

function logoImages(style: CSSStyleDeclaration): [string, string][] | null {
  const primary = style.getPropertyValue('--primary-500').trim();
  const light = style.getPropertyValue('--claude-orange-light').trim();
  const radius = Number.parseFloat(style.getPropertyValue('--radius-2xl'));
  const halo = Number.parseFloat(style.getPropertyValue('--blur-halo'));
  if (!HEX_COLOR.test(primary) || !HEX_COLOR.test(light) || !(radius >= 0) || !(halo > 0)) return null;
  const gradient =
    `<linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${primary}" ` +
    `stop-opacity="0.2"/><stop offset="1" stop-color="${light}" stop-opacity="0.2"/></linearGradient>`;
  return [
    [LOGO_HALO.image, logoImage(LOGO_HALO.blur(halo), radius, 'fill="url(#g)"', gradient)],
    [GLOW_REST.image, logoImage(GLOW_REST.blur(halo), radius, `fill="${primary}" fill-opacity="0.2"`)],
    [GLOW_PEAK.image, logoImage(GLOW_PEAK.blur(halo), radius, `fill="${primary}" fill-opacity="0.302"`)],
  ];
}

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
  // The logo's halo and glow likewise: repainted under the glow's every frame, never blurred again.
  const logo = logoImages(style);
  if (logo === null) return false;
  images.push(...logo);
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
