import { act, fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { setFrameScheduler } from '../frame';
import { installFakeBridge } from '../test/fakeBridge';
import { renderScreen } from '../test/renderScreen';
import type { ProgressUpdate, StepId, StepStatus } from '../wizard';
import {
  buildTaskList,
  InstallProgressScreen,
  logLine,
  markRunningAsFailed,
  overallProgress,
  roundPercent,
  type InstallTask,
} from './InstallProgressScreen';

// Typed as the wire may carry them: a test also sends a task the page has no row for. Without the
// optional download figures, as a host that sends none writes its records.
const update = (taskId: string, status: StepStatus, progress: number, log: string | null = null): ProgressUpdate =>
  ({ taskId: taskId as StepId, status, progress, log }) as ProgressUpdate;
const MB = 1024 * 1024;
const downloading = (progress: number, receivedBytes: number, totalBytes: number | null, bytesPerSecond: number) => ({
  ...update('ccswitch', 'running', progress),
  download: { receivedBytes, totalBytes, bytesPerSecond },
});
const rows = () => screen.getAllByTestId(/^task-(codex|ccswitch|config|cleanup)$/);
const row = (id: string) => screen.getByTestId(`task-${id}`);
const openLog = () => fireEvent.click(screen.getByTestId('log-toggle'));
// Log lines without their "[time] " prefix.
const logTexts = () => screen.queryAllByTestId('log-line').map((p) => p.textContent!.replace(/^\[[^\]]+\] /, ''));
const STEP_IDS: readonly StepId[] = ['codex', 'ccswitch', 'config', 'cleanup'];
const withProgress = (...values: number[]): InstallTask[] =>
  values.map((progress, i) => ({ id: STEP_IDS[i], name: `t${i}`, status: 'running', progress }));

describe('task list and overall progress', () => {
  it.each([
    {
      codex: true,
      ccswitch: true,
      names: ['安装 Codex 桌面端', '下载并安装 CC-switch', '导入 Brisel 到 CC-switch', '清理临时文件'],
    },
    { codex: false, ccswitch: true, names: ['下载并安装 CC-switch', '导入 Brisel 到 CC-switch', '清理临时文件'] },
    { codex: true, ccswitch: false, names: ['安装 Codex 桌面端', '导入 Brisel 到 CC-switch', '清理临时文件'] },
  ])('codex=$codex ccswitch=$ccswitch lists $names.length pending rows', ({ codex, ccswitch, names }) => {
    const tasks = buildTaskList({ installCodex: codex, installCCSwitch: ccswitch });
    expect(tasks.map((t) => t.name)).toEqual(names);
    expect(tasks.every((t) => t.status === 'pending' && t.progress === 0)).toBe(true);
  });

  it.each([
    { progress: [100, 50, 0, 0], exact: 37.5, shown: 38 },
    { progress: [50, 0, 0, 0], exact: 12.5, shown: 13 },
    { progress: [100, 100, 0], exact: 200 / 3, shown: 67 },
    { progress: [10, 0, 0], exact: 10 / 3, shown: 3 },
    { progress: [100, 100, 100], exact: 100, shown: 100 },
    { progress: [], exact: 0, shown: 0 },
  ])('$progress averages to $exact and reads $shown%', ({ progress, exact, shown }) => {
    const overall = overallProgress(withProgress(...progress));
    expect(overall).toBeCloseTo(exact, 10);
    expect(roundPercent(overall)).toBe(shown);
  });

  it('marks running rows as failed and leaves the others', () => {
    const tasks: InstallTask[] = [
      { id: 'codex', name: 'a', status: 'completed', progress: 100 },
      { id: 'ccswitch', name: 'b', status: 'running', progress: 42 },
      { id: 'config', name: 'c', status: 'pending', progress: 0 },
    ];
    expect(markRunningAsFailed(tasks).map((t) => [t.status, t.progress])).toEqual([
      ['completed', 100],
      ['error', 42],
      ['pending', 0],
    ]);
  });

  it.each([
    { at: [9, 5, 7], shown: '[09:05:07] 开始安装...' },
    { at: [0, 0, 0], shown: '[00:00:00] 开始安装...' },
    { at: [12, 30, 59], shown: '[12:30:59] 开始安装...' },
    { at: [14, 42, 9], shown: '[14:42:09] 开始安装...' },
    { at: [23, 59, 59], shown: '[23:59:59] 开始安装...' },
  ])('stamps log lines with the local time of day, 24-hour: $shown', ({ at, shown }) => {
    const [h, m, s] = at;
    expect(logLine('开始安装...', new Date(2026, 11, 16, h, m, s))).toBe(shown);
  });

  it('writes 24-hour times also when the system locale is English', () => {
    // A webview whose default locale is English writes "2:42:09 PM" for the locale's own time.
    const english = new Intl.DateTimeFormat('en-US', { timeStyle: 'medium' });
    const spies = [
      vi.spyOn(Date.prototype, 'toLocaleTimeString').mockImplementation(function (this: Date) {
        return english.format(this);
      }),
      vi.spyOn(Date.prototype, 'toLocaleString').mockImplementation(function (this: Date) {
        return english.format(this);
      }),
    ];
    try {
      const at = new Date(2026, 11, 16, 14, 42, 9);
      expect(at.toLocaleTimeString()).toMatch(/PM/);
      expect(logLine('开始安装...', at)).toBe('[14:42:09] 开始安装...');
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
  });
});

function startRun(config = {}) {
  const fake = installFakeBridge();
  // As on Windows, where the system offered Codex, unless a case says otherwise.
  const view = renderScreen(InstallProgressScreen, {
    apiKey: 'sk-1',
    apiEndpoint: 'https://relay.test/v1',
    codexOffered: true,
    ...config,
  });
  const call = () => fake.callsOf('run_installation').at(-1)!;
  const send = (index: number, message: ProgressUpdate) => fake.deliver(call().args.onProgress, { message, index });
  return { fake, view, call, send };
}

describe('InstallProgressScreen', () => {
  it('starts one run with the configuration and a progress channel', () => {
    const { fake, call } = startRun({ installCodex: false, installCCSwitch: true });
    expect(fake.callsOf('run_installation')).toHaveLength(1);
    const args = call().args;
    expect(args).toEqual({
      apiKey: 'sk-1',
      apiEndpoint: 'https://relay.test/v1',
      installCodex: false,
      installCcswitch: true,
      installPath: '',
      onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/),
    });
    expect(fake.callbacks.has(Number(String(args.onProgress).split(':')[1]))).toBe(true);
  });

  it('never runs Codex that the system did not offer, whatever installCodex holds', () => {
    const { call } = startRun({ installCodex: true, codexOffered: false });
    expect(call().args).toMatchObject({ installCodex: false, installCcswitch: true });
    expect(rows().map((r) => r.dataset.testid)).toEqual(['task-ccswitch', 'task-config', 'task-cleanup']);
  });

  it.each([
    { codex: 'completed', completed: ['codex', 'ccswitch', 'config', 'cleanup'] },
    { codex: 'error', completed: ['ccswitch', 'config', 'cleanup'] },
  ] as const)('after a run with Codex $codex hands on the completed steps $completed', async ({ codex, completed }) => {
    const { fake, send, view } = startRun();
    await send(0, update('codex', 'running', 50));
    await send(1, update('codex', codex, 100));
    await send(2, update('ccswitch', 'completed', 100));
    await send(3, update('config', 'completed', 100));
    await send(4, update('cleanup', 'completed', 100));
    await act(async () => fake.callsOf('run_installation')[0].resolve(true));
    await vi.waitFor(() => expect(view.nextStep).toHaveBeenCalledTimes(1), { timeout: 2000 });
    expect(view.state.config.completedSteps).toEqual(completed);
  });

  it('starts exactly once even when the configuration changes while it shows', async () => {
    const { fake, view } = startRun();
    // A late system answer turning Codex off lands while this screen is shown.
    await act(async () => view.setConfig({ ...view.state.config, installCodex: false }));
    await act(async () => undefined);
    expect(fake.callsOf('run_installation')).toHaveLength(1);
  });

  it('applies updates in sending order, logs non-empty lines and ignores unknown tasks', async () => {
    const { send } = startRun();
    openLog();
    await send(1, update('codex', 'completed', 100, '当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）'));
    expect(row('codex').dataset.status).toBe('pending');
    await send(0, update('codex', 'running', 50, ''));
    await send(2, update('nobody', 'running', 10, '孤立的日志'));
    await send(3, update('ccswitch', 'running', 0, null));
    expect(rows().map((r) => r.dataset.status)).toEqual(['completed', 'running', 'pending', 'pending']);
    expect(logTexts()).toEqual([
      '开始安装...',
      '当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）',
      '孤立的日志',
    ]);
    expect(row('codex').textContent).toContain('完成');
    expect(screen.getByTestId('overall-percent').textContent).toBe('25%');
  });

  it('shows a pulsing full bar at 0 % and a steady bar once progress is known', async () => {
    const { send } = startRun();
    await send(0, update('ccswitch', 'running', 0));
    const bar = () => row('ccswitch').querySelector('[data-testid="task-bar-fill"]') as HTMLElement;
    const meter = () => screen.getByRole('progressbar', { name: '下载并安装 CC-switch' });
    expect(bar().classList.contains('task-bar-indeterminate')).toBe(true);
    // Pulsing, the bar's value is not known.
    expect(meter().hasAttribute('aria-valuenow')).toBe(false);
    await send(1, update('ccswitch', 'running', 30));
    expect(bar().classList.contains('task-bar-indeterminate')).toBe(false);
    expect(bar().style.width).toBe('30%');
    expect([
      meter().getAttribute('aria-valuenow'),
      meter().getAttribute('aria-valuemin'),
      meter().getAttribute('aria-valuemax'),
    ]).toEqual(['30', '0', '100']);
  });

  it('reads the overall percentage rounded and draws the bar unrounded', async () => {
    const { send } = startRun();
    await send(0, update('codex', 'completed', 100));
    await send(1, update('ccswitch', 'running', 50));
    expect(screen.getByTestId('overall-percent').textContent).toBe('38%');
    expect(screen.getByRole('progressbar', { name: '总体进度' }).getAttribute('aria-valuenow')).toBe('38');
    expect((screen.getByTestId('overall-bar') as HTMLElement).style.width).toBe('37.5%');
  });

  it('on success logs "安装完成！" and moves on 500 ms later', async () => {
    vi.useFakeTimers();
    const { fake, view } = startRun();
    openLog();
    await fake.answer('run_installation', true);
    expect(logTexts()).toEqual(['开始安装...', '安装完成！']);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(499);
    });
    expect(view.nextStep).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'a message string', failure: '下载 CC-switch 失败', shown: '下载 CC-switch 失败' },
    { name: 'another value', failure: { code: 1 }, shown: '安装过程中发生错误，请查看日志' },
    { name: 'an empty string', failure: '', shown: '安装过程中发生错误，请查看日志' },
  ])('a run failing with $name shows the error and marks running rows', async ({ failure, shown }) => {
    const { fake, send, view } = startRun();
    openLog();
    await send(0, update('codex', 'completed', 100));
    await send(1, update('ccswitch', 'running', 40));
    await fake.fail('run_installation', failure);

    expect(screen.getByTestId('screen-title').textContent).toBe('安装未完成');
    expect(screen.getByTestId('error-text').textContent).toBe(shown);
    expect(screen.getByTestId('error-box').textContent).toContain('安装失败');
    expect(rows().map((r) => [r.dataset.status])).toEqual([['completed'], ['error'], ['pending'], ['pending']]);
    expect(row('ccswitch').textContent).toContain('失败');
    expect(screen.getByTestId('overall-bar').classList.contains('overall-fill-error')).toBe(true);
    expect(logTexts().at(-1)).toBe(`错误：${shown}`);
    expect(view.nextStep).not.toHaveBeenCalled();
  });

  it('retries from a fresh list and an empty log, keeping the log panel open', async () => {
    const { fake, send } = startRun();
    openLog();
    await send(0, update('codex', 'running', 60, '第一次'));
    await fake.fail('run_installation', '出错了');
    fireEvent.click(screen.getByTestId('retry'));
    await act(async () => undefined);

    expect(fake.callsOf('run_installation')).toHaveLength(2);
    expect(screen.queryByTestId('error-box')).toBeNull();
    expect(screen.getByTestId('screen-title').textContent).toBe('正在安装');
    expect(rows().map((r) => r.dataset.status)).toEqual(['pending', 'pending', 'pending', 'pending']);
    expect(screen.getByTestId('overall-percent').textContent).toBe('0%');
    expect(logTexts()).toEqual(['开始安装...']);
    // The second run has its own channel.
    const [first, second] = fake.callsOf('run_installation').map((c) => c.args.onProgress);
    expect(second).not.toBe(first);
  });

  it.each([
    {
      name: 'a row set running after the failure answer fails too; later records still apply',
      late: [
        update('cleanup', 'running', 30, '正在清理临时文件...'),
        update('cleanup', 'completed', 100, '临时文件清理完成'),
      ],
      statuses: ['completed', 'error', 'pending', 'completed'],
      log: ['开始安装...', '错误：下载失败', '正在清理临时文件...', '临时文件清理完成'],
    },
    {
      name: 'a late running record leaves the row failed',
      late: [update('ccswitch', 'running', 60, null)],
      statuses: ['completed', 'error', 'pending', 'pending'],
      log: ['开始安装...', '错误：下载失败'],
    },
  ])('records arriving after a failure: $name', async ({ late, statuses, log }) => {
    const { fake, send } = startRun();
    openLog();
    await send(0, update('codex', 'completed', 100));
    await send(1, update('ccswitch', 'running', 40));
    await fake.fail('run_installation', '下载失败');
    for (const [i, message] of late.entries()) await send(2 + i, message);
    expect(rows().map((r) => r.dataset.status)).toEqual(statuses);
    expect(logTexts()).toEqual(log);
  });

  it('drops late records of a failed run once the retry has started', async () => {
    const { fake } = startRun();
    openLog();
    const [first] = fake.callsOf('run_installation');
    await fake.fail('run_installation', '出错了');
    fireEvent.click(screen.getByTestId('retry'));
    await act(async () => undefined);
    await fake.deliver(first.args.onProgress, { message: update('codex', 'running', 80, '旧的日志'), index: 0 });
    expect(rows().map((r) => r.dataset.status)).toEqual(['pending', 'pending', 'pending', 'pending']);
    expect(logTexts()).toEqual(['开始安装...']);
  });

  it('toggles the log panel between 展开 and 收起', () => {
    startRun();
    const toggle = screen.getByTestId('log-toggle');
    expect(toggle.textContent).toBe('安装日志展开');
    expect(screen.queryByTestId('log-box')).toBeNull();
    openLog();
    expect(toggle.textContent).toBe('安装日志收起');
    expect(logTexts()).toEqual(['开始安装...']);
  });

  it('simulates the run in preview mode with "(预览)" lines and moves on', async () => {
    vi.useFakeTimers();
    const view = renderScreen(InstallProgressScreen, { codexOffered: true });
    openLog();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(120 * 6);
    });
    expect(row('codex').dataset.status).toBe('completed');
    expect(row('ccswitch').dataset.status).toBe('running');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(120 * 18);
    });
    expect(rows().map((r) => r.dataset.status)).toEqual(['completed', 'completed', 'completed', 'completed']);
    expect(logTexts()).toEqual([
      '(预览)正在安装 Codex 桌面端...',
      '(预览)正在下载并安装 CC-switch...',
      '(预览)正在导入 Brisel 到 CC-switch...',
      '(预览)正在清理临时文件...',
      '(预览)安装完成！',
    ]);
    expect(view.nextStep).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(view.nextStep).toHaveBeenCalledTimes(1);
  });
});

describe('InstallProgressScreen rendering', () => {
  it('applies the records of one frame together, in order, and its own lines after them', async () => {
    const frames: (() => void)[] = [];
    setFrameScheduler((fn) => {
      frames.push(fn);
      return () => frames.splice(frames.indexOf(fn), 1);
    });
    const fake = installFakeBridge();
    renderScreen(InstallProgressScreen, { apiKey: 'sk-1', apiEndpoint: 'https://relay.test/v1', installCodex: false });
    openLog();
    const channel = fake.callsOf('run_installation')[0].args.onProgress;
    await fake.deliver(channel, { message: update('ccswitch', 'running', 0, '尝试下载源 1/5：m1'), index: 0 });
    for (let i = 1; i <= 90; i++) await fake.deliver(channel, { message: update('ccswitch', 'running', i), index: i });
    await fake.deliver(channel, { message: update('ccswitch', 'running', 90, '下载完成：256.0 MB'), index: 91 });
    // Nothing rendered yet, and one frame asked for.
    expect(row('ccswitch').dataset.status).toBe('pending');
    expect(logTexts()).toEqual(['开始安装...']);
    expect(frames).toHaveLength(1);
    await act(async () => frames.shift()!());
    expect(row('ccswitch').dataset.status).toBe('running');
    expect((row('ccswitch').querySelector('[data-testid="task-bar-fill"]') as HTMLElement).style.width).toBe('90%');
    expect(logTexts()).toEqual(['开始安装...', '尝试下载源 1/5：m1', '下载完成：256.0 MB']);
    // The answer overtakes records still waiting for their frame: they are logged before it.
    await fake.deliver(channel, { message: update('cleanup', 'completed', 100, '临时文件清理完成'), index: 92 });
    await fake.answer('run_installation', true);
    expect(logTexts()).toEqual([
      '开始安装...',
      '尝试下载源 1/5：m1',
      '下载完成：256.0 MB',
      '临时文件清理完成',
      '安装完成！',
    ]);
    expect(frames).toHaveLength(0);
  });

  describe('the download row', () => {
    const figures = () => screen.queryByTestId('task-download');
    const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

    it('shows received of total, the speed and the time left, and takes them away after the download', async () => {
      vi.useFakeTimers();
      const { send } = startRun({ installCodex: false });
      await send(0, update('ccswitch', 'running', 0, '开始安装 CC-switch...'));
      expect(figures()).toBeNull();
      await send(1, downloading(11, 12.4 * MB, 96 * MB, 5.2 * MB));
      expect(figures()!.textContent).toBe('12.4 MB / 96.0 MB · 5.2 MB/s · 剩余约 16 秒');
      await wait(250);
      await send(2, downloading(20, 22 * MB, 96 * MB, 5.2 * MB));
      expect(figures()!.textContent).toBe('22.0 MB / 96.0 MB · 5.2 MB/s · 剩余约 14 秒');
      // Read out: the first figures at once, the next only after the announcement interval.
      const announced = () => screen.getByRole('status').textContent;
      expect(announced()).toBe('12.4 MB / 96.0 MB · 5.2 MB/s · 剩余约 16 秒');
      await wait(4750);
      expect(announced()).toBe('22.0 MB / 96.0 MB · 5.2 MB/s · 剩余约 14 秒');
      // The download is over: its completion line carries no figures.
      await send(3, update('ccswitch', 'running', 90, '下载完成：96.0 MB'));
      expect(figures()).toBeNull();
    });

    it('redraws the figures at most four times a second, ending on the latest', async () => {
      vi.useFakeTimers();
      const { send } = startRun({ installCodex: false });
      const seen = new Set<string>();
      // A record every 10 ms for one second, each with a new byte count.
      for (let i = 0; i < 100; i++) {
        await send(i, downloading(i, (i + 1) * MB, 200 * MB, 5 * MB));
        seen.add(figures()!.textContent!);
        await wait(10);
      }
      expect(seen.size).toBeGreaterThanOrEqual(4);
      expect(seen.size).toBeLessThanOrEqual(5);
      await wait(250);
      expect(figures()!.textContent).toBe('100.0 MB / 200.0 MB · 5.0 MB/s · 剩余约 20 秒');
    });

    it('shows no figures on a row that is not running', async () => {
      const { send } = startRun({ installCodex: false });
      await send(0, downloading(11, 12.4 * MB, 96 * MB, 5.2 * MB));
      await send(1, { ...downloading(100, 96 * MB, 96 * MB, 5.2 * MB), status: 'completed' });
      expect(figures()).toBeNull();
    });

    it('says it waits for the source when no byte came for three seconds, and drops that once bytes come', async () => {
      vi.useFakeTimers();
      const { send } = startRun({ installCodex: false });
      await send(0, downloading(10, 10 * MB, 96 * MB, 256 * 1024));
      await wait(2000);
      // Records with the same bytes (a log line of the race) do not count as progress.
      await send(1, { ...downloading(10, 10 * MB, 96 * MB, 128 * 1024), log: '尝试下载源 2/5：m2' });
      await wait(900);
      expect(figures()!.textContent).toBe('10.0 MB / 96.0 MB · 128.0 KB/s · 剩余约 11 分 28 秒');
      await wait(200);
      expect(figures()!.textContent).toBe('10.0 MB / 96.0 MB · 等待下载源响应…');
      expect(figures()!.dataset.waiting).toBe('true');
      await send(2, downloading(11, 10.5 * MB, 96 * MB, 100 * 1024));
      await wait(250);
      expect(figures()!.textContent).toBe('10.5 MB / 96.0 MB · 100.0 KB/s · 剩余约 14 分 36 秒');
      await wait(3000);
      expect(figures()!.textContent).toBe('10.5 MB / 96.0 MB · 等待下载源响应…');
    });

    it('waits for the first source before any byte came', async () => {
      vi.useFakeTimers();
      const { send } = startRun({ installCodex: false });
      await send(0, { ...downloading(0, 0, null, 0), log: '尝试下载源 1/5：m1' });
      expect(figures()!.textContent).toBe('0 B');
      await wait(3000);
      expect(figures()!.textContent).toBe('0 B · 等待下载源响应…');
    });

    it('does not claim a silence it cannot see: a body of undeclared length', async () => {
      vi.useFakeTimers();
      const { send } = startRun({ installCodex: false });
      await send(0, { ...downloading(0, 3 * MB, null, MB), log: '3 个下载源同时下载：…' });
      await wait(5000);
      expect(figures()!.textContent).toBe('3.0 MB · 1.0 MB/s');
    });

    it.each([
      { name: 'missing', download: undefined },
      { name: 'null', download: null },
      { name: 'not figures', download: { receivedBytes: 'many' } },
      { name: 'negative', download: { receivedBytes: -1, totalBytes: null, bytesPerSecond: 0 } },
    ])('a record whose figures are $name works as without them', async ({ download }) => {
      const { send } = startRun({ installCodex: false });
      await send(0, { ...update('ccswitch', 'running', 40), download } as ProgressUpdate);
      expect(row('ccswitch').dataset.status).toBe('running');
      expect((row('ccswitch').querySelector('[data-testid="task-bar-fill"]') as HTMLElement).style.width).toBe('40%');
      expect(figures()).toBeNull();
    });

    it('starts a retry without the figures of the failed run', async () => {
      const { fake, send } = startRun({ installCodex: false });
      await send(0, downloading(10, 10 * MB, 96 * MB, MB));
      await fake.fail('run_installation', 'CC-switch 下载失败（已尝试 5 个源）。最后错误：x');
      expect(figures()).toBeNull();
      fireEvent.click(screen.getByTestId('retry'));
      await act(async () => undefined);
      expect(figures()).toBeNull();
    });
  });
});
