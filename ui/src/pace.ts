// Texts that change often (a download's figures, a test result) are shown, or read out by a
// screen reader, at most once per interval: the latest text always arrives in the end, and a text
// that goes away (empty) goes at once without using up the interval.
import { useEffect, useRef, useState } from 'preact/hooks';

/** How long `wanted` must wait before it may replace the text shown since `shownAt`: 0 is now. */
export function paceDelay(wanted: string, shownAt: number, now: number, intervalMs: number): number {
  if (wanted === '') return 0;
  return Math.max(0, shownAt + intervalMs - now);
}

/** `text`, changed at most once per `intervalMs`. */
export function usePaced(text: string, intervalMs: number): string {
  const [shown, setShown] = useState(text);
  // A first text counts as shown at once; an empty one leaves the next free to follow.
  const shownAt = useRef(text === '' ? -Infinity : Date.now());
  useEffect(() => {
    if (text === shown) return;
    const show = () => {
      if (text !== '') shownAt.current = Date.now();
      setShown(text);
    };
    const left = paceDelay(text, shownAt.current, Date.now(), intervalMs);
    if (left <= 0) {
      show();
      return;
    }
    const timer = setTimeout(show, left);
    return () => clearTimeout(timer);
  }, [text, shown, intervalMs]);
  return shown;
}

/** Live regions (download figures, test results) are announced at most this often. */
export const ANNOUNCE_EVERY_MS = 5000;
