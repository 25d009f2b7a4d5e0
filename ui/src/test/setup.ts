import { cleanup } from '@testing-library/preact';
import { afterEach, vi } from 'vitest';

afterEach(() => {
  cleanup();
  delete window.__INSTALLER__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});
