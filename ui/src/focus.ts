// Where the keyboard goes when a screen shows: the control the screen marks for it, else its heading.

export const AUTOFOCUS_ATTRIBUTE = 'data-autofocus';

export function focusScreenStart(root: ParentNode | null | undefined): void {
  const target = root?.querySelector<HTMLElement>(`[${AUTOFOCUS_ATTRIBUTE}]`) ?? root?.querySelector<HTMLElement>('h1');
  target?.focus({ preventScroll: true });
}
