import { describe, expect, it } from 'vitest';
import { Bridge } from './bridge';

// A stand-in for the shell's relay: answers every 'velmora:invoke' through `answer`.
function fakeShell(answer: (call: { id: number; cmd: string; args: unknown }) => object | null) {
  const target = new EventTarget();
  const calls: { id: number; cmd: string; args: unknown }[] = [];
  target.addEventListener('velmora:invoke', (event) => {
    const call = JSON.parse((event as CustomEvent).detail);
    calls.push(call);
    const reply = answer(call);
    if (reply) {
      queueMicrotask(() =>
        target.dispatchEvent(new CustomEvent('velmora:reply', { detail: JSON.stringify({ id: call.id, ...reply }) })),
      );
    }
  });
  return { target, calls };
}

describe('invoke', () => {
  it('sends the name and arguments as JSON and resolves with the parsed result', async () => {
    const { target, calls } = fakeShell(() => ({ ok: true, json: '{}' }));
    const bridge = new Bridge(target);
    await expect(bridge.invoke('get_config')).resolves.toEqual({});
    await bridge.invoke('start_bot', { coin: 'BTC', maxLeverage: 5 });
    expect(calls[1]).toEqual({ id: 2, cmd: 'start_bot', args: { coin: 'BTC', maxLeverage: 5 } });
  });

  it('rejects with the error text unchanged', async () => {
    const { target } = fakeShell(() => ({ ok: false, error: 'unknown network: devnet' }));
    await expect(new Bridge(target).invoke('set_network', { network: 'Devnet' })).rejects.toBe(
      'unknown network: devnet',
    );
  });

  it('matches answers to calls by id, whatever their order', async () => {
    const held: { id: number }[] = [];
    const { target } = fakeShell((call) => {
      held.push(call);
      return null;
    });
    const bridge = new Bridge(target);
    const first = bridge.invoke('get_stats');
    const second = bridge.invoke('get_config');
    for (const [call, json] of [[held[1], '"second"'], [held[0], 'null']] as const) {
      target.dispatchEvent(new CustomEvent('velmora:reply', { detail: JSON.stringify({ id: call.id, ok: true, json }) }));
    }
    await expect(second).resolves.toBe('second');
    await expect(first).resolves.toBeNull();
  });

  it('ignores malformed or unknown replies and delivers events to listeners', async () => {
    const { target } = fakeShell(() => null);
    const bridge = new Bridge(target);
    const seen: unknown[] = [];
    const stop = bridge.listen('market-prices', (p) => seen.push(p));
    target.dispatchEvent(new CustomEvent('velmora:reply', { detail: 'not json' }));
    target.dispatchEvent(new CustomEvent('velmora:reply', { detail: JSON.stringify({ id: 99, ok: true, json: '1' }) }));
    target.dispatchEvent(new CustomEvent('velmora:event', { detail: JSON.stringify({ event: 'market-prices', payload: { BTC: 1.5 } }) }));
    stop();
    target.dispatchEvent(new CustomEvent('velmora:event', { detail: JSON.stringify({ event: 'market-prices', payload: {} }) }));
    expect(seen).toEqual([{ BTC: 1.5 }]);
  });
});
