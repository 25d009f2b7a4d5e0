// The page renders at most once per animation frame: a render that state changes ask for waits
// for the next frame, so any number of changes between two frames (a batch of progress records
// arriving together, say) costs one render, done right before the frame is painted. A page that
// gets no frames (a minimised window) still renders after FALLBACK_MS.
import { options } from 'preact';

export const FALLBACK_MS = 250;

type FrameWindow = Pick<Window, 'requestAnimationFrame' | 'cancelAnimationFrame' | 'setTimeout' | 'clearTimeout'>;

export function oncePerFrame(win: FrameWindow = window): (render: () => void) => void {
  return (render) => {
    let frame = 0;
    let timer = 0;
    const run = () => {
      win.cancelAnimationFrame(frame);
      win.clearTimeout(timer);
      render();
    };
    frame = win.requestAnimationFrame(run);
    timer = win.setTimeout(run, FALLBACK_MS);
  };
}

/** From now on Preact's re-renders wait for the next animation frame. */
export function renderOncePerFrame(win: FrameWindow = window): void {
  options.debounceRendering = oncePerFrame(win);
}
