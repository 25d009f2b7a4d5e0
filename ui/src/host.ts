// What the wizard asks of the program, chosen here once: inside the program the native commands
// answer; in an ordinary browser (preview mode, no bridge) the stand-in of preview.ts answers and
// no command is called. The choice is made at the moment of each use, like the bridge's presence.
import { createChannel, invoke, isPreview, requestWindow } from './bridge';
import { PREVIEW_HOST } from './preview';
import {
  delay,
  type ApiValidationResult,
  type ProgressUpdate,
  type StepId,
  type SystemInfo,
  type WizardConfig,
} from './wizard';

export const SUCCESS_PAUSE_MS = 500;

/** What a run shows while it goes: progress records for the rows, and lines for the log. */
export interface RunEvents {
  /** One record as received; a native channel may hand over anything the host sent. */
  progress: (update: ProgressUpdate) => void;
  log: (text: string) => void;
}

export interface WizardHost {
  validateApiKey(apiKey: string): Promise<ApiValidationResult>;
  /** Whether the relay answered the test with success. */
  testConnection(endpoint: string, apiKey: string): Promise<boolean>;
  getSystemInfo(): Promise<SystemInfo>;
  /** Resolves when the run is over and the wizard may move on; rejects with the failure value. */
  runInstallation(run: WizardConfig, rows: readonly { id: StepId; name: string }[], events: RunEvents): Promise<void>;
  /** The completion screen's close button. */
  finish(): Promise<void>;
}

const NATIVE_HOST: WizardHost = {
  validateApiKey: (apiKey) => invoke('validate_api_key', { apiKey }),
  testConnection: async (endpoint, apiKey) => (await invoke('test_connection', { endpoint, apiKey })) === true,
  getSystemInfo: () => invoke('get_system_info'),
  runInstallation: async (run, _rows, events) => {
    const channel = createChannel<ProgressUpdate>(events.progress);
    events.log('开始安装...');
    await invoke('run_installation', {
      apiKey: run.apiKey,
      apiEndpoint: run.apiEndpoint,
      installCodex: run.installCodex,
      installCcswitch: run.installCCSwitch,
      installPath: run.installPath,
      onProgress: channel,
    });
    events.log('安装完成！');
    await delay(SUCCESS_PAUSE_MS);
  },
  finish: () => requestWindow('close'),
};

export function host(): WizardHost {
  return isPreview() ? PREVIEW_HOST : NATIVE_HOST;
}
