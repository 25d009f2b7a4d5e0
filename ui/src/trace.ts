// Delivery trace of progress records, kept by the automation build's page only (the live-download
// benchmark reads it through WebDriver): how many records the page has received, and when each
// record with a log line arrived, on the page's clock.

export interface DeliveryTrace {
  records: number;
  logged: { index: number; time: number; log: string }[];
}

declare global {
  interface Window {
    __INSTALLER_TRACE__?: DeliveryTrace;
  }
}

export function traceDelivery(message: unknown, win: Window = window): void {
  const trace = (win.__INSTALLER_TRACE__ ??= { records: 0, logged: [] });
  const index = trace.records++;
  const log = message !== null && typeof message === 'object' ? (message as { log?: unknown }).log : undefined;
  if (typeof log === 'string') trace.logged.push({ index, time: win.performance.now(), log });
}
