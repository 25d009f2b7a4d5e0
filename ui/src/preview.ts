// The wizard's host in preview mode (the page opened in an ordinary browser): every answer is a
// stand-in, and nothing is installed.
import type { WizardHost } from './host';
import { DEFAULT_API_ENDPOINT, delay } from './wizard';

export const PREVIEW_TEST_MS = 600;
export const PREVIEW_TICK_MS = 120;
export const PREVIEW_PAUSE_MS = 400;
export const PREVIEW_CLOSE_ALERT = '安装完成！（浏览器预览模式）';
const PREVIEW_PROGRESS = [0, 20, 40, 60, 80, 100];

export const PREVIEW_HOST: WizardHost = {
  // Any non-blank key is accepted, for the provider's default endpoint.
  validateApiKey: async () => ({ valid: true, endpoint: DEFAULT_API_ENDPOINT, username: null, message: '' }),
  testConnection: async () => {
    await delay(PREVIEW_TEST_MS);
    return true;
  },
  // Taken to be Windows, so the Codex card stays.
  getSystemInfo: async () => ({ os: 'windows', arch: '', diskFreeGb: 0 }),
  runInstallation: async (_run, rows, events) => {
    for (const row of rows) {
      events.progress({
        taskId: row.id,
        status: 'running',
        progress: 0,
        log: `(预览)正在${row.name}...`,
        download: null,
      });
      for (const progress of PREVIEW_PROGRESS) {
        await delay(PREVIEW_TICK_MS);
        events.progress({ taskId: row.id, status: 'running', progress, log: null, download: null });
      }
      events.progress({ taskId: row.id, status: 'completed', progress: 100, log: null, download: null });
    }
    events.log('(预览)安装完成！');
    await delay(PREVIEW_PAUSE_MS);
  },
  finish: async () => window.alert(PREVIEW_CLOSE_ALERT),
};
