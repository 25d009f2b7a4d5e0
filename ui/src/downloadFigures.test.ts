import { describe, expect, it } from 'vitest';
import { downloadText, formatSize, formatSpeed, formatTimeLeft, isDownloadFigures } from './downloadFigures';

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * MB;

describe('download figures as the row writes them', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [80 * KB, '80.0 KB'],
    [MB - 1, '1024.0 KB'],
    [MB, '1.0 MB'],
    [12.4 * MB, '12.4 MB'],
    [96 * MB, '96.0 MB'],
    [512 * MB, '512.0 MB'],
    [GB, '1.00 GB'],
    [1.25 * GB, '1.25 GB'],
  ])('size %d bytes reads %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [0.4, '0 B/s'],
    [60.4, '60 B/s'],
    [1023.4, '1023 B/s'],
    [1024, '1.0 KB/s'],
    [256 * KB, '256.0 KB/s'],
    [MB - 1, '1024.0 KB/s'],
    [MB, '1.0 MB/s'],
    [5.2 * MB, '5.2 MB/s'],
    [125 * MB, '125.0 MB/s'],
  ])('speed %d bytes/s reads %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });

  it.each([
    [0.2, '剩余约 1 秒'],
    [16, '剩余约 16 秒'],
    [15.6, '剩余约 16 秒'],
    [16.4, '剩余约 16 秒'],
    [59, '剩余约 59 秒'],
    [60, '剩余约 1 分 0 秒'],
    [370, '剩余约 6 分 10 秒'],
    [3599, '剩余约 59 分 59 秒'],
    [3600, '剩余约 1 小时 0 分'],
    [7530, '剩余约 2 小时 5 分'],
  ])('%d seconds left reads %s', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });

  it.each([
    {
      name: 'the example of a user on a fast mirror',
      figures: { receivedBytes: 12.4 * MB, totalBytes: 96 * MB, bytesPerSecond: 5.2 * MB },
      waiting: false,
      text: '12.4 MB / 96.0 MB · 5.2 MB/s · 剩余约 16 秒',
    },
    {
      name: '96 MB at 256 KB/s',
      figures: { receivedBytes: 0, totalBytes: 96 * MB, bytesPerSecond: 256 * KB },
      waiting: false,
      text: '0 B / 96.0 MB · 256.0 KB/s · 剩余约 6 分 24 秒',
    },
    {
      name: 'length not declared: no time left',
      figures: { receivedBytes: 3 * MB, totalBytes: null, bytesPerSecond: MB },
      waiting: false,
      text: '3.0 MB · 1.0 MB/s',
    },
    {
      name: 'no speed measured yet',
      figures: { receivedBytes: 0, totalBytes: 96 * MB, bytesPerSecond: 0 },
      waiting: false,
      text: '0 B / 96.0 MB',
    },
    {
      name: 'complete',
      figures: { receivedBytes: 96 * MB, totalBytes: 96 * MB, bytesPerSecond: 5 * MB },
      waiting: false,
      text: '96.0 MB / 96.0 MB · 5.0 MB/s',
    },
    {
      name: 'waiting for the source: no stale speed',
      figures: { receivedBytes: 12.4 * MB, totalBytes: 96 * MB, bytesPerSecond: 5.2 * MB },
      waiting: true,
      text: '12.4 MB / 96.0 MB · 等待下载源响应…',
    },
    {
      name: 'waiting before the length is known',
      figures: { receivedBytes: 0, totalBytes: null, bytesPerSecond: 0 },
      waiting: true,
      text: '0 B · 等待下载源响应…',
    },
  ])('$name', ({ figures, waiting, text }) => {
    expect(downloadText(figures, waiting)).toBe(text);
  });

  it.each([
    [{ receivedBytes: 1, totalBytes: 2, bytesPerSecond: 3 }, true],
    [{ receivedBytes: 0, totalBytes: null, bytesPerSecond: 0 }, true],
    [null, false],
    [undefined, false],
    ['12 MB', false],
    [{ receivedBytes: 1, bytesPerSecond: 3 }, false],
    [{ receivedBytes: 1, totalBytes: '2', bytesPerSecond: 3 }, false],
    [{ receivedBytes: Number.NaN, totalBytes: null, bytesPerSecond: 0 }, false],
    [{ receivedBytes: 1, totalBytes: null, bytesPerSecond: -5 }, false],
  ])('%j is usable figures: %s', (value, usable) => {
    expect(isDownloadFigures(value)).toBe(usable);
  });
});
