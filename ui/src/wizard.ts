// Shared wizard state and build settings.

export const DEFAULT_API_ENDPOINT: string = import.meta.env.INSTALLER_API_ENDPOINT || 'https://api.brisel.example/v1';
export const PROVIDER_HOMEPAGE: string = import.meta.env.INSTALLER_PROVIDER_HOMEPAGE || 'https://brisel.example';
export const PROVIDER_NAME: string = import.meta.env.INSTALLER_PROVIDER_NAME || 'Brisel';
export const VERSION: string = import.meta.env.INSTALLER_VERSION;

/** The logo tiles' letter: the first character of the provider's name, in capitals where it has them. */
export function providerInitial(name: string): string {
  const first = Array.from(name.trim())[0] ?? '';
  return first.toLocaleUpperCase('en');
}
export const PROVIDER_INITIAL: string = providerInitial(PROVIDER_NAME);

export interface WizardConfig {
  apiKey: string;
  apiEndpoint: string;
  installCodex: boolean;
  installCCSwitch: boolean;
  installPath: string;
  /**
   * Whether the system answered that it can install Codex, while the user could see the choice. Until
   * then Codex is neither offered nor chosen, whatever `installCodex` holds.
   */
  codexOffered: boolean;
  /** The steps of the last successful run that ended completed, for the completion screen. */
  completedSteps: readonly StepId[];
}

export const INITIAL_CONFIG: Readonly<WizardConfig> = {
  apiKey: '',
  apiEndpoint: '',
  installCodex: true,
  installCCSwitch: true,
  installPath: '',
  codexOffered: false,
  completedSteps: [],
};

/** Codex is installed only when the user chose it on a system that offers it. */
export const codexChosen = (config: Pick<WizardConfig, 'installCodex' | 'codexOffered'>): boolean =>
  config.installCodex && config.codexOffered;

export const STEP_LABELS = ['验证密钥', '许可协议', '选择组件', '代理配置', '正在安装', '完成'] as const;
export const LAST_STEP = STEP_LABELS.length - 1;

export interface ScreenProps {
  config: Readonly<WizardConfig>;
  updateConfig: (partial: Partial<WizardConfig>) => void;
  nextStep: () => void;
  prevStep: () => void;
}

/** Fields present in `partial` win; an explicitly undefined field is treated as absent. */
export function mergeConfig(config: WizardConfig, partial: Partial<WizardConfig>): WizardConfig {
  const merged = { ...config };
  for (const [key, value] of Object.entries(partial) as [keyof WizardConfig, never][]) {
    if (value !== undefined) merged[key] = value;
  }
  return merged;
}

export const nextStepIndex = (step: number): number => Math.min(step + 1, LAST_STEP);
export const prevStepIndex = (step: number): number => Math.max(step - 1, 0);

export const delay = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** Records answered by the native commands. */
export interface SystemInfo {
  os: string;
  arch: string;
  diskFreeGb: number;
}

export interface ApiValidationResult {
  valid: boolean;
  endpoint: string;
  username: string | null;
  message: string;
}

/** Installation steps and their statuses, exactly as the engine names them in progress records. */
export type StepId = 'codex' | 'ccswitch' | 'config' | 'cleanup';
export type StepStatus = 'running' | 'completed' | 'error';

/**
 * The byte figures of a download in progress, for the whole file whichever sources deliver it. The
 * host changes them at most a few times a second.
 */
export interface DownloadFigures {
  /** Bytes of the file received so far. */
  receivedBytes: number;
  /** The file's length; null while no source has declared it. */
  totalBytes: number | null;
  /** The speed over the last few seconds; 0 while nothing is measured yet. */
  bytesPerSecond: number;
}

export interface ProgressUpdate {
  taskId: StepId;
  status: StepStatus;
  progress: number;
  log: string | null;
  /**
   * Only on the records of a download under way; null on every other record. A host that predates
   * it leaves it out, which reads as null.
   */
  download: DownloadFigures | null;
}
