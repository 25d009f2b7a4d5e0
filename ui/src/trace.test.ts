import { describe, expect, it } from 'vitest';
import { traceDelivery } from './trace';

describe('traceDelivery', () => {
  it('counts every record and notes the time of those with a log line', () => {
    let now = 10;
    const win = { performance: { now: () => now++ } } as unknown as Window;
    const records = [
      { taskId: 'ccswitch', status: 'running', progress: 0, log: '尝试下载源 1/5：127.0.0.1:29111' },
      { taskId: 'ccswitch', status: 'running', progress: 1, log: null },
      null,
      { taskId: 'ccswitch', status: 'running', progress: 90, log: '下载完成：1.0 MB' },
    ];
    for (const record of records) traceDelivery(record, win);
    expect(win.__INSTALLER_TRACE__).toEqual({
      records: 4,
      logged: [
        { index: 0, time: 10, log: '尝试下载源 1/5：127.0.0.1:29111' },
        { index: 3, time: 11, log: '下载完成：1.0 MB' },
      ],
    });
  });
});
