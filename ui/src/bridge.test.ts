import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, createChannel, invoke, isPreview, requestWindow, type Envelope } from './bridge';
import { installFakeBridge } from './test/fakeBridge';
import type { ProgressUpdate } from './wizard';

const msg = (index: number): Envelope<string> => ({ message: `m${index}`, index });
const end = (index: number): Envelope<string> => ({ end: true, index });

describe('progress channel ordering', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    { name: 'in order', arrivals: [msg(0), msg(1), msg(2), end(3)], handed: ['m0', 'm1', 'm2'] },
    { name: '0, 2, 1', arrivals: [msg(0), msg(2), msg(1), end(3)], handed: ['m0', 'm1', 'm2'] },
    { name: 'reversed', arrivals: [msg(2), msg(1), msg(0), end(3)], handed: ['m0', 'm1', 'm2'] },
    {
      name: 'end marker before the last messages',
      arrivals: [msg(0), end(3), msg(2), msg(1)],
      handed: ['m0', 'm1', 'm2'],
    },
    { name: 'end marker first', arrivals: [end(2), msg(1), msg(0)], handed: ['m0', 'm1'] },
    { name: 'nothing sent', arrivals: [end(0)], handed: [] },
  ])('hands messages over in sending order and closes after the last: $name', ({ arrivals, handed }) => {
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = new Channel<string>(fake.bridge, (m) => received.push(m));
    for (const envelope of arrivals) {
      expect(channel.isClosed).toBe(false);
      channel.receive(envelope);
    }
    expect(received).toEqual(handed);
    expect(channel.isClosed).toBe(true);
    expect(fake.unregistered).toEqual([channel.id]);
  });

  it('holds back messages after a gap until the gap is filled', () => {
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = new Channel<string>(fake.bridge, (m) => received.push(m));
    channel.receive(msg(1));
    channel.receive(msg(2));
    channel.receive(end(4));
    expect(received).toEqual([]);
    channel.receive(msg(0));
    expect(received).toEqual(['m0', 'm1', 'm2']);
    expect(channel.isClosed).toBe(false);
    channel.receive(msg(3));
    expect(received).toEqual(['m0', 'm1', 'm2', 'm3']);
    expect(channel.isClosed).toBe(true);
  });

  it.each([
    {
      name: 'a record in the middle never comes',
      arrivals: [msg(0), msg(2), msg(3), end(4)],
      handed: ['m0', 'm2', 'm3'],
    },
    { name: 'the last record never comes', arrivals: [msg(0), end(2)], handed: ['m0'] },
    {
      name: 'two gaps, each waited for',
      arrivals: [msg(1), msg(3), end(4)],
      handed: ['m1', 'm3'],
    },
  ])('waits a bounded time for a record that never comes: $name', ({ arrivals, handed }) => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = new Channel<string>(fake.bridge, (m) => received.push(m));
    for (const envelope of arrivals) channel.receive(envelope);
    vi.advanceTimersByTime(Channel.GAP_WAIT_MS - 1);
    expect(channel.isClosed).toBe(false);
    vi.advanceTimersByTime(Channel.GAP_WAIT_MS * 2);
    expect(received).toEqual(handed);
    expect(channel.isClosed).toBe(true);
  });

  it('a late record that fills the gap in time keeps the order', () => {
    vi.useFakeTimers();
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = new Channel<string>(fake.bridge, (m) => received.push(m));
    channel.receive(msg(1));
    vi.advanceTimersByTime(Channel.GAP_WAIT_MS - 10);
    channel.receive(msg(0));
    channel.receive(end(2));
    expect(received).toEqual(['m0', 'm1']);
    expect(channel.isClosed).toBe(true);
  });

  it('delivers nothing after closing and unregisters once', () => {
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = createChannel<string>((m) => received.push(m));
    const callback = fake.callbacks.get(channel.id)!;
    callback(msg(0));
    callback(end(1));
    callback(msg(1));
    channel.close();
    expect(received).toEqual(['m0']);
    expect(fake.unregistered).toEqual([channel.id]);
    expect(fake.callbacks.has(channel.id)).toBe(false);
  });

  it('drops a repeated index instead of delivering it twice', () => {
    const fake = installFakeBridge();
    const received: string[] = [];
    const channel = new Channel<string>(fake.bridge, (m) => received.push(m));
    channel.receive(msg(0));
    channel.receive({ message: 'again', index: 0 });
    channel.receive(msg(1));
    expect(received).toEqual(['m0', 'm1']);
  });

  it('is referenced as "__CHANNEL__:" and the callback number', () => {
    installFakeBridge();
    const first = createChannel<string>(() => undefined);
    const second = createChannel<string>(() => undefined);
    expect(first.reference).toBe(`__CHANNEL__:${first.id}`);
    expect(JSON.stringify({ onProgress: second })).toBe(`{"onProgress":"__CHANNEL__:${second.id}"}`);
    expect(first.id).not.toBe(second.id);
  });
});

describe('invoke', () => {
  it('passes the command, plain arguments and channel references to the host', async () => {
    const fake = installFakeBridge({ run_installation: () => true });
    const channel = createChannel<ProgressUpdate>(() => undefined);
    const args = {
      apiKey: 'k',
      apiEndpoint: 'https://relay.test/v1',
      installCodex: false,
      installCcswitch: true,
      installPath: '',
      onProgress: channel,
    };
    await expect(invoke('run_installation', args)).resolves.toBe(true);
    expect(fake.calls[0].cmd).toBe('run_installation');
    expect(fake.calls[0].args).toEqual({ ...args, onProgress: `__CHANNEL__:${channel.id}` });
  });

  it('rejects with the host failure value unchanged', async () => {
    installFakeBridge({
      validate_api_key: () => {
        throw '无法连接到 API 服务器';
      },
    });
    await expect(invoke('validate_api_key', { apiKey: 'k' })).rejects.toBe('无法连接到 API 服务器');
  });

  it('finds preview mode by the absence of the bridge, at the moment of use', async () => {
    expect(isPreview()).toBe(true);
    await expect(invoke('get_system_info')).rejects.toBeInstanceOf(Error);
    installFakeBridge();
    expect(isPreview()).toBe(false);
  });
});

describe('window requests', () => {
  it.each([
    ['close', 'window:close'],
    ['minimize', 'window:minimize'],
  ] as const)('%s asks the host for %s on the own window', async (action, cmd) => {
    const fake = installFakeBridge({ [cmd]: () => null });
    await requestWindow(action);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([[cmd, { label: 'main' }]]);
  });

  it('passes a refusal on to the caller', async () => {
    installFakeBridge({
      'window:close': () => {
        throw 'Command window:close not allowed by ACL';
      },
    });
    await expect(requestWindow('close')).rejects.toBe('Command window:close not allowed by ACL');
  });

  it('does nothing without the bridge', async () => {
    await expect(requestWindow('close')).resolves.toBeUndefined();
    await expect(requestWindow('minimize')).resolves.toBeUndefined();
  });
});
