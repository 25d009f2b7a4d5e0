// A log box that keeps its newest line in view, unless the user has scrolled up to read an older
// one; scrolling back to the bottom makes it follow again.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** Within this many pixels of the bottom still counts as at the bottom (fractional scroll positions). */
export const BOTTOM_SLACK_PX = 4;

export function atBottom(box: Pick<HTMLElement, 'scrollTop' | 'clientHeight' | 'scrollHeight'>): boolean {
  return box.scrollHeight - box.clientHeight - box.scrollTop <= BOTTOM_SLACK_PX;
}

/** Keeps `box` at its bottom after every render that changes one of `content`, while the user has
 * left it there; a box shown anew starts at its bottom. Hand the returned handler to the box's
 * scroll event. */
export function useFollowNewest(box: RefObject<HTMLElement>, content: readonly unknown[]): () => void {
  const following = useRef(true);
  const seen = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (el !== seen.current) {
      seen.current = el;
      following.current = true;
    }
    if (el && following.current) el.scrollTop = el.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names what the box shows
  }, [box, ...content]);
  return () => {
    const el = box.current;
    if (el) following.current = atBottom(el);
  };
}
