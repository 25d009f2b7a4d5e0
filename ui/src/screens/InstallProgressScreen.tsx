import { CircleCheck, CircleExclamationPoint, FileDown, LoaderCircle, RotateCcw, Settings, Trash } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { downloadText, isDownloadFigures, REDRAW_EVERY_MS, WAITING_AFTER_MS } from '../downloadFigures';
import { nextFrame } from '../frame';
import { useFollowNewest } from '../follow';
import { focusScreenStart } from '../focus';
import { ANNOUNCE_EVERY_MS, usePaced } from '../pace';
import { ScreenHeader } from '../components/ScreenHeader';
import { host } from '../host';
import {
  codexChosen,
  type DownloadFigures,
  type ProgressUpdate,
  PROVIDER_NAME,
  type ScreenProps,
  type StepId,
  type StepStatus,
  type WizardConfig,
} from '../wizard';

export interface InstallTask {
  id: StepId;
  name: string;
  /** A row's own state before its first record is 'pending'. */
  status: StepStatus | 'pending';
  progress: number;
}

/** The name a screen reader gives the scrollable list of steps. */
export const TASK_LIST_NAME = '安装任务';

const STEP_IDS: readonly StepId[] = ['codex', 'ccswitch', 'config', 'cleanup'];

export const RUN_FALLBACK_ERROR = '安装过程中发生错误，请查看日志';

interface Attempt {
  number: number;
  failed: boolean;
}

export function buildTaskList(config: Pick<WizardConfig, 'installCodex' | 'installCCSwitch'>): InstallTask[] {
  const rows: [StepId, string][] = [];
  if (config.installCodex) rows.push(['codex', '安装 Codex 桌面端']);
  if (config.installCCSwitch) rows.push(['ccswitch', '下载并安装 CC-switch']);
  rows.push(['config', `导入 ${PROVIDER_NAME} 到 CC-switch`], ['cleanup', '清理临时文件']);
  return rows.map(([id, name]) => ({ id, name, status: 'pending', progress: 0 }));
}

/** The run as the user chose it: Codex only where the system offers it. */
export const chosenRun = (config: WizardConfig): WizardConfig => ({ ...config, installCodex: codexChosen(config) });

export function overallProgress(tasks: readonly InstallTask[]): number {
  const sum = tasks.reduce((total, task) => total + task.progress, 0);
  return sum / Math.max(tasks.length, 1);
}

/** Nearest whole percent, halves upwards (37.5 reads 38). */
export const roundPercent = (value: number): number => Math.floor(value + 0.5);

/** A row's latest download figures, and since when its received bytes have stood still. */
export interface DownloadShown {
  figures: DownloadFigures;
  since: number;
}
export type Downloads = Partial<Record<StepId, DownloadShown>>;

/** A record without figures (none, or from a host that sends none) takes the row's figures away. */
export function applyDownload(shown: Downloads, update: ProgressUpdate, now: number): Downloads {
  const figures = isDownloadFigures(update.download) ? update.download : null;
  const before = shown[update.taskId];
  if (figures === null) {
    if (before === undefined) return shown;
    const rest = { ...shown };
    delete rest[update.taskId];
    return rest;
  }
  const since = before !== undefined && before.figures.receivedBytes === figures.receivedBytes ? before.since : now;
  return { ...shown, [update.taskId]: { figures, since } };
}

function applyUpdate(tasks: InstallTask[], update: ProgressUpdate): InstallTask[] {
  return tasks.map((task) =>
    task.id === update.taskId ? { ...task, status: update.status, progress: update.progress } : task,
  );
}

export function markRunningAsFailed(tasks: readonly InstallTask[]): InstallTask[] {
  return tasks.map((task) => (task.status === 'running' ? { ...task, status: 'error' } : task));
}

const twoDigits = (n: number): string => String(n).padStart(2, '0');

/** "[14:42:09] text": the local time of day, 24-hour, whatever the system's locale. */
export function logLine(text: string, now = new Date()): string {
  const time = `${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}:${twoDigits(now.getSeconds())}`;
  return `[${time}] ${text}`;
}

/** Whether the bytes have stood still since `since` for the waiting time; re-renders when they have. */
function useWaiting(since: number): boolean {
  const [, wake] = useState(0);
  useEffect(() => {
    const left = since + WAITING_AFTER_MS - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => wake((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [since]);
  return Date.now() - since >= WAITING_AFTER_MS;
}

function DownloadLine({ shown }: { shown: DownloadShown }) {
  // A body of undeclared length sends no record per chunk, so its bytes may come unseen: only a
  // declared length, or no byte at all yet, lets silence be told.
  const { receivedBytes, totalBytes } = shown.figures;
  const waiting = useWaiting(shown.since) && (totalBytes !== null || receivedBytes === 0);
  const latest = downloadText(shown.figures, waiting);
  const text = usePaced(latest, REDRAW_EVERY_MS);
  // A screen reader hears the figures now and then, not at every redraw.
  const announced = usePaced(latest, ANNOUNCE_EVERY_MS);
  return (
    <>
      <span class="task-download" data-testid="task-download" data-waiting={waiting} aria-hidden="true">
        {text}
      </span>
      <span class="sr-only" role="status" data-testid="task-download-announcement">
        {announced}
      </span>
    </>
  );
}

function TaskIcon({ task }: { task: InstallTask }) {
  switch (task.status) {
    case 'running':
      return <LoaderCircle size={18} class="spin icon-primary" />;
    case 'completed':
      return <CircleCheck size={18} class="icon-success" />;
    case 'error':
      return <CircleExclamationPoint size={18} class="icon-error" />;
    default:
      if (task.id === 'config') return <Settings size={16} />;
      if (task.id === 'cleanup') return <Trash size={16} />;
      return <FileDown size={16} />;
  }
}

function TaskRow({ task, download }: { task: InstallTask; download: DownloadShown | undefined }) {
  const known = ['running', 'completed', 'error'].includes(task.status) ? task.status : 'pending';
  return (
    <div class={`task-row task-${known}`} data-testid={`task-${task.id}`} data-status={task.status}>
      <span class="task-icon">
        <TaskIcon task={task} />
      </span>
      <div class="task-body">
        <div class="task-name-row">
          <span class="task-name" id={`task-name-${task.id}`}>
            {task.name}
          </span>
          {known === 'completed' && <span class="task-tag">完成</span>}
          {known === 'error' && <span class="task-tag">失败</span>}
          {known === 'running' && download !== undefined && <DownloadLine shown={download} />}
        </div>
        {known === 'running' && (
          // A bar still at 0 pulses: its value is not known yet, so it has none.
          <div
            class="task-bar"
            role="progressbar"
            aria-labelledby={`task-name-${task.id}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={task.progress === 0 ? undefined : task.progress}
          >
            {task.progress === 0 ? (
              <div class="task-bar-fill task-bar-indeterminate" data-testid="task-bar-fill" />
            ) : (
              <div class="task-bar-fill" data-testid="task-bar-fill" style={{ width: `${task.progress}%` }} />
            )}
          </div>
        )}
      </div>
    </div>
  );
}

export function InstallProgressScreen({ config, updateConfig, nextStep }: ScreenProps) {
  const [tasks, setTasks] = useState(() => buildTaskList(chosenRun(config)));
  const [downloads, setDownloads] = useState<Downloads>({});
  const [log, setLog] = useState<string[]>([]);
  const [logOpen, setLogOpen] = useState(false);
  const [error, setError] = useState('');
  const started = useRef(false);
  const running = useRef(false);
  // Numbers the runs, so records of an earlier run that arrive after a retry are dropped.
  const runCount = useRef(0);
  // A run reads the configuration current when it begins (a retry included).
  const latestConfig = useRef(config);
  latestConfig.current = config;
  // Each step's latest status in the current run, as the records arrive (ahead of the next frame).
  const statuses = useRef<Partial<Record<StepId, StepStatus>>>({});

  // Progress records wait here for the next animation frame and are then applied together: a
  // download sends one per chunk, and the screen renders once per frame however many arrived.
  const queued = useRef<ProgressUpdate[]>([]);
  const cancelFrame = useRef<(() => void) | null>(null);
  const frameAsked = useRef(false);
  const applyQueued = () => {
    frameAsked.current = false;
    cancelFrame.current?.();
    cancelFrame.current = null;
    const updates = queued.current;
    queued.current = [];
    if (updates.length === 0) return;
    setTasks((current) => updates.reduce(applyUpdate, current));
    const now = Date.now();
    setDownloads((current) => updates.reduce((shown, update) => applyDownload(shown, update, now), current));
    const lines = updates.flatMap((u) => (typeof u.log === 'string' && u.log !== '' ? [logLine(u.log)] : []));
    if (lines.length > 0) setLog((log) => [...log, ...lines]);
  };
  useEffect(() => () => cancelFrame.current?.(), []);

  // The screen's own lines come after every record that arrived before them.
  const appendLog = (text: string) => {
    applyQueued();
    setLog((lines) => [...lines, logLine(text)]);
  };

  const onProgress = (attempt: Attempt) => (update: ProgressUpdate) => {
    if (update === null || typeof update !== 'object' || attempt.number !== runCount.current) return;
    // Records may still arrive after the failure answer; a row they set running has failed too.
    const status = attempt.failed && update.status === 'running' ? 'error' : update.status;
    statuses.current[update.taskId] = status;
    queued.current.push({ ...update, status });
    if (frameAsked.current) return;
    frameAsked.current = true;
    const cancel = nextFrame(applyQueued);
    if (frameAsked.current) cancelFrame.current = cancel;
  };

  const run = async () => {
    // The retry button exists only after a failed run; this also covers a double click on it.
    if (running.current) return;
    running.current = true;
    const attempt: Attempt = { number: ++runCount.current, failed: false };
    const current = chosenRun(latestConfig.current);
    statuses.current = {};
    queued.current = [];
    applyQueued();
    setError('');
    setTasks(buildTaskList(current));
    setDownloads({});
    setLog([]);
    try {
      await host().runInstallation(current, buildTaskList(current), { progress: onProgress(attempt), log: appendLog });
      // The completion screen says installed only what its step completed.
      const ended = statuses.current;
      updateConfig({ completedSteps: STEP_IDS.filter((id) => ended[id] === 'completed') });
      nextStep();
    } catch (failure) {
      // An empty failure string would hide the error box and with it the retry button.
      const message = typeof failure === 'string' && failure !== '' ? failure : RUN_FALLBACK_ERROR;
      setError(message);
      appendLog(`错误：${message}`);
      attempt.failed = true;
      applyQueued();
      setTasks(markRunningAsFailed);
    } finally {
      running.current = false;
    }
  };

  useEffect(() => {
    // Exactly one run per showing, whatever signals the start twice.
    if (started.current) return;
    started.current = true;
    void run();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per showing; a run reads the latest configuration itself
  }, []);

  const logBox = useRef<HTMLDivElement>(null);
  const onLogScroll = useFollowNewest(logBox, [log, logOpen]);

  const overall = overallProgress(tasks);
  const failed = error !== '';

  return (
    <div class="screen" data-testid="screen-progress">
      <ScreenHeader
        icon={
          failed ? (
            <CircleExclamationPoint size={20} class="icon-error" />
          ) : (
            <LoaderCircle size={20} class="spin icon-primary" />
          )
        }
        title={failed ? '安装未完成' : '正在安装'}
      />
      <div class="overall-card">
        <div class="overall-row">
          <span class="overall-label" id="overall-label">
            总体进度
          </span>
          <span class="overall-percent" data-testid="overall-percent">
            {roundPercent(overall)}%
          </span>
        </div>
        <div
          class="overall-track"
          role="progressbar"
          aria-labelledby="overall-label"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={roundPercent(overall)}
        >
          <div
            class={`overall-fill${failed ? ' overall-fill-error' : ''}`}
            data-testid="overall-bar"
            style={{ width: `${overall}%` }}
          />
        </div>
      </div>
      <div class="task-list scroll-box" data-testid="task-list" role="region" aria-label={TASK_LIST_NAME} tabindex={0}>
        {tasks.map((task) => (
          <TaskRow key={task.id} task={task} download={downloads[task.id]} />
        ))}
      </div>
      {failed && (
        <div class="error-box" data-testid="error-box" role="alert">
          <CircleExclamationPoint size={18} class="icon-error error-box-icon" />
          <div class="error-box-text">
            <div class="error-box-title">安装失败</div>
            <div class="error-box-message" data-testid="error-text">
              {error}
            </div>
          </div>
          <button
            type="button"
            class="retry-button"
            data-testid="retry"
            onClick={(event) => {
              // The button goes with the error box: the keyboard starts again from the heading.
              focusScreenStart(event.currentTarget.closest('[data-testid="screen-progress"]'));
              void run();
            }}
          >
            <RotateCcw size={14} />
            重试
          </button>
        </div>
      )}
      <div class="log-panel">
        <button
          type="button"
          class="log-toggle"
          data-testid="log-toggle"
          aria-expanded={logOpen}
          onClick={() => setLogOpen((open) => !open)}
        >
          <span id="log-title">安装日志</span>
          <span class="log-toggle-state">{logOpen ? '收起' : '展开'}</span>
        </button>
        {logOpen && (
          <div
            class="log-box scroll-box"
            data-testid="log-box"
            ref={logBox}
            role="log"
            aria-labelledby="log-title"
            tabindex={0}
            onScroll={onLogScroll}
          >
            {log.map((line, index) => (
              <p key={index} class="log-line" data-testid="log-line">
                {line}
              </p>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
