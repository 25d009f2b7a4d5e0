// A stand-in for the host's window.__INSTALLER__: records every call and lets a test settle it
// whenever it likes, so late and out-of-order answers can be staged.
import { act } from '@testing-library/preact';
import type { Envelope, InstallerBridge } from '../bridge';

export interface PendingCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (failure: unknown) => void;
}

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  bridge: InstallerBridge;
  calls: PendingCall[];
  callsOf: (cmd: string) => PendingCall[];
  /** Callbacks currently registered, by id. */
  callbacks: Map<number, (payload: unknown) => void>;
  unregistered: number[];
  /** Delivers an envelope to the channel named by a "__CHANNEL__:id" reference. */
  deliver: (reference: unknown, envelope: Envelope<unknown>) => Promise<void>;
  /** Settles the only pending call of a command. */
  answer: (cmd: string, value: unknown) => Promise<void>;
  fail: (cmd: string, failure: unknown) => Promise<void>;
}

/** Installs the fake; commands listed in `auto` are answered at once (a thrown value rejects). */
export function installFakeBridge(auto: Record<string, Answer> = {}): FakeBridge {
  const calls: PendingCall[] = [];
  const callbacks = new Map<number, (payload: unknown) => void>();
  const unregistered: number[] = [];
  let nextId = 1;

  const bridge: InstallerBridge = {
    label: 'main',
    invoke: (cmd, args = {}) =>
      new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject });
        const respond = auto[cmd];
        if (respond) {
          try {
            resolve(respond(args));
          } catch (failure) {
            reject(failure);
          }
        }
      }),
    registerCallback: (fn) => {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => {
      unregistered.push(id);
      callbacks.delete(id);
    },
  };
  window.__INSTALLER__ = bridge;

  const only = (cmd: string): PendingCall => {
    const matching = calls.filter((call) => call.cmd === cmd);
    if (matching.length !== 1) throw new Error(`expected one ${cmd} call, saw ${matching.length}`);
    return matching[0];
  };

  return {
    bridge,
    calls,
    callbacks,
    unregistered,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    deliver: async (reference, envelope) => {
      const id = Number(String(reference).replace('__CHANNEL__:', ''));
      await act(async () => {
        callbacks.get(id)?.(envelope);
      });
    },
    answer: async (cmd, value) => {
      await act(async () => {
        only(cmd).resolve(value);
      });
    },
    fail: async (cmd, failure) => {
      await act(async () => {
        only(cmd).reject(failure);
      });
    },
  };
}
