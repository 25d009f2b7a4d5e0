import { cleanup } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { setFrameScheduler } from '../frame';

// Work waiting for an animation frame runs at once, unless a test stages the frames itself.
beforeEach(() => {
  setFrameScheduler((fn) => {
    fn();
    return () => undefined;
  });
});

afterEach(() => {
  cleanup();
  delete window.__INSTALLER__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});
