// Work that should happen at most once per animation frame (the installation screen applies the
// progress records that arrived since the last frame in one render, right before the frame is
// painted). A page that gets no frames (a minimised window) still runs it after FALLBACK_MS.

export const FALLBACK_MS = 250;

/** Runs `fn` once, at the next frame; answers a function that cancels it. */
export type FrameScheduler = (fn: () => void) => () => void;

type FrameWindow = Pick<Window, 'setTimeout' | 'clearTimeout'> &
  Partial<Pick<Window, 'requestAnimationFrame' | 'cancelAnimationFrame'>>;

export function browserFrames(win: FrameWindow = window): FrameScheduler {
  return (fn) => {
    let frame = 0;
    let timer = 0;
    const cancel = () => {
      if (frame) win.cancelAnimationFrame?.(frame);
      win.clearTimeout(timer);
    };
    const run = () => {
      cancel();
      fn();
    };
    if (win.requestAnimationFrame) frame = win.requestAnimationFrame(run);
    timer = win.setTimeout(run, FALLBACK_MS);
    return cancel;
  };
}

let scheduler: FrameScheduler | undefined;

export function nextFrame(fn: () => void): () => void {
  return (scheduler ?? browserFrames())(fn);
}

/** Tests replace the frames; undefined restores the browser's. */
export function setFrameScheduler(replacement: FrameScheduler | undefined): void {
  scheduler = replacement;
}
