// The download row's figures as the user reads them: received of total, the speed and the time
// left, or, when no byte has come for a few seconds, that the installer waits for the source.
import type { DownloadFigures } from './wizard';

/** No new byte for this long: the speed shown would be stale, the row says it waits instead. */
export const WAITING_AFTER_MS = 3000;
export const WAITING_TEXT = '等待下载源响应…';
/** The row's figures are redrawn at most this often, however many records come. */
export const REDRAW_EVERY_MS = 250;
const SEPARATOR = ' · ';

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** "512 B", "80.0 KB", "12.4 MB", "1.25 GB" (binary units, a point whatever the locale). */
export function formatSize(bytes: number): string {
  if (bytes < KB) return `${Math.max(0, Math.floor(bytes))} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

/** "5.2 MB/s" from 1 MB/s up, "256.0 KB/s" below, as the log's source lines write speeds; "60 B/s" under 1 KB/s. */
export function formatSpeed(bytesPerSecond: number): string {
  if (bytesPerSecond < KB) return `${Math.round(bytesPerSecond)} B/s`;
  return bytesPerSecond >= MB ? `${(bytesPerSecond / MB).toFixed(1)} MB/s` : `${(bytesPerSecond / KB).toFixed(1)} KB/s`;
}

/** "剩余约 16 秒", "剩余约 6 分 10 秒", "剩余约 2 小时 5 分"; to the nearest second, at least one. */
export function formatTimeLeft(seconds: number): string {
  const s = Math.max(1, Math.round(seconds));
  if (s < 60) return `剩余约 ${s} 秒`;
  if (s < 3600) return `剩余约 ${Math.floor(s / 60)} 分 ${s % 60} 秒`;
  return `剩余约 ${Math.floor(s / 3600)} 小时 ${Math.floor((s % 3600) / 60)} 分`;
}

/** Whether `value` is a usable set of figures (a host may send anything). */
export function isDownloadFigures(value: unknown): value is DownloadFigures {
  if (value === null || typeof value !== 'object') return false;
  const f = value as Record<string, unknown>;
  const count = (n: unknown) => typeof n === 'number' && Number.isFinite(n) && n >= 0;
  return count(f.receivedBytes) && (f.totalBytes === null || count(f.totalBytes)) && count(f.bytesPerSecond);
}

/** The row's line: "12.4 MB / 96.0 MB · 5.2 MB/s · 剩余约 16 秒". */
export function downloadText(figures: DownloadFigures, waiting: boolean): string {
  const { receivedBytes: received, totalBytes: total, bytesPerSecond: speed } = figures;
  const parts = [total === null ? formatSize(received) : `${formatSize(received)} / ${formatSize(total)}`];
  if (waiting) {
    parts.push(WAITING_TEXT);
  } else if (speed > 0) {
    parts.push(formatSpeed(speed));
    if (total !== null && total > received) parts.push(formatTimeLeft((total - received) / speed));
  }
  return parts.join(SEPARATOR);
}
