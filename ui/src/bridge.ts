// The one place that talks to the native host.
//
// Inside the program the host injects `window.__INSTALLER__` before any page script runs; in an
// ordinary browser it is absent and the wizard runs in preview mode. Presence is checked at the
// moment of use, never cached.
//
// Window dragging is done by the host itself, not by this module: it watches primary-button presses
// on elements carrying the attribute `data-installer-drag-region`. With no value or "true" only a
// press on the marked element itself drags, "deep" drags from anywhere inside it, and "false" never
// drags. Buttons, links, inputs and labels inside a marked element never start a drag.

import type { CommandArgs, CommandName, CommandResult } from './commands';
import { traceDelivery } from './trace';

export interface InstallerBridge {
  /** Resolves with the command's answer; rejects with the failure value (a message string). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (payload: unknown) => void): number;
  unregisterCallback(id: number): void;
  /** Label of the page's own window, named by window-control requests. */
  label: string;
}

declare global {
  interface Window {
    __INSTALLER__?: InstallerBridge;
  }
}

export const DRAG_REGION_ATTRIBUTE = 'data-installer-drag-region';

export function getBridge(): InstallerBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__INSTALLER__;
}

export function isPreview(): boolean {
  return getBridge() === undefined;
}

/** A command without arguments may be called without an argument object. */
type ArgumentsOf<C extends CommandName> =
  CommandArgs<C> extends Record<string, never> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/**
 * Calls a native command of the contract in commands.ts. Channel arguments are sent as their
 * reference string. The answer is taken as the command's result type: the host's side is held
 * against the same map by a test, so this is the one place the page trusts the wire.
 */
export function invoke<C extends CommandName>(cmd: C, ...[args]: ArgumentsOf<C>): Promise<CommandResult<C>> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(new Error(`no native bridge for ${cmd}`));
  const encoded: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(args ?? {})) {
    encoded[name] = value instanceof Channel ? value.reference : value;
  }
  return bridge.invoke(cmd, encoded) as Promise<CommandResult<C>>;
}

export type Envelope<T> = { message: T; index: number } | { end: true; index: number };

/**
 * Page side of a progress channel. The host numbers every record and closes the channel with an
 * end marker carrying the record count, but deliveries may arrive out of order: records that come
 * early wait until their predecessors have been handed over, and an early end marker only closes
 * the channel once every record before it has been delivered. A record that never comes is waited
 * for GAP_WAIT_MS at most: then the ones after it are handed over, so the log never freezes.
 */
export class Channel<T> {
  readonly id: number;
  private expected = 0;
  private readonly early = new Map<number, T>();
  private endIndex: number | null = null;
  private closed = false;
  private gapTimer: ReturnType<typeof setTimeout> | null = null;
  static readonly GAP_WAIT_MS = 3000;

  constructor(
    private readonly bridge: InstallerBridge,
    private readonly onMessage: (message: T) => void,
  ) {
    this.id = bridge.registerCallback((payload) => this.receive(payload as Envelope<T>));
  }

  get reference(): string {
    return `__CHANNEL__:${this.id}`;
  }

  toJSON(): string {
    return this.reference;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  receive(envelope: Envelope<T>): void {
    if (this.closed || envelope === null || typeof envelope !== 'object') return;
    if ('end' in envelope && envelope.end === true) {
      if (envelope.index <= this.expected) this.close();
      else this.endIndex = envelope.index;
      this.watchGap(false);
      return;
    }
    if (!('message' in envelope)) return;
    if (envelope.index === this.expected) {
      this.deliver(envelope.message);
      this.flush();
      this.watchGap(true);
    } else if (envelope.index > this.expected) {
      // Older indexes were already delivered; a repeat of one is dropped.
      this.early.set(envelope.index, envelope.message);
      this.watchGap(false);
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.early.clear();
    this.stopGapTimer();
    this.bridge.unregisterCallback(this.id);
  }

  private flush(): void {
    while (!this.closed && this.early.has(this.expected)) {
      const next = this.early.get(this.expected) as T;
      this.early.delete(this.expected);
      this.deliver(next);
    }
    if (this.endIndex !== null && this.expected >= this.endIndex) this.close();
  }

  /** Starts the wait for a missing record (anew when the last one has just filled a gap). */
  private watchGap(progressed: boolean): void {
    if (progressed) this.stopGapTimer();
    if (this.closed || (this.early.size === 0 && this.endIndex === null) || this.gapTimer !== null) return;
    this.gapTimer = setTimeout(() => {
      this.gapTimer = null;
      this.skipGap();
    }, Channel.GAP_WAIT_MS);
  }

  private stopGapTimer(): void {
    if (this.gapTimer !== null) clearTimeout(this.gapTimer);
    this.gapTimer = null;
  }

  /** Gives up on the missing record(s) before the next one held back, or before the end marker. */
  private skipGap(): void {
    if (this.closed) return;
    const held = [...this.early.keys()];
    this.expected = held.length > 0 ? Math.min(...held) : (this.endIndex ?? this.expected);
    this.flush();
    this.watchGap(true);
  }

  private deliver(message: T): void {
    this.expected += 1;
    if (import.meta.env.INSTALLER_AUTOMATION === '1') traceDelivery(message);
    this.onMessage(message);
  }
}

/** Creates a progress channel on the host bridge; only meaningful inside the program. */
export function createChannel<T>(onMessage: (message: T) => void): Channel<T> {
  const bridge = getBridge();
  if (!bridge) throw new Error('no native bridge for a channel');
  return new Channel<T>(bridge, onMessage);
}

export type WindowAction = 'close' | 'minimize';

/**
 * Asks the host to close or minimise the page's own window. The window controls are a separate
 * module fetched on first use so the start-up script stays small. Without the bridge nothing
 * happens; callers decide what preview mode shows.
 */
export async function requestWindow(action: WindowAction): Promise<void> {
  const bridge = getBridge();
  if (!bridge) return;
  const controls = await import('./window');
  await (action === 'close' ? controls.closeWindow(bridge) : controls.minimizeWindow(bridge));
}
