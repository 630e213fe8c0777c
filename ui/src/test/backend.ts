// A scripted back end for jsdom tests: it answers the page's bridge events ('velmora:invoke') the
// way the window shell does ('velmora:reply'), from a table of handlers, and records every call in
// order. A handler returns the result, or throws a text that the page sees as the command's error.
// `emit` pushes a back-end event ('velmora:event') to the page's listeners.
//
//   const backend = scriptedBackend({ agent_wallet_address: () => null });
//   ... expect(backend.names()).toEqual(['set_network', ...]);  backend.stop();

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface ScriptedBackend {
  calls: Call[];
  names(): string[];
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  stop(): void;
}

export function scriptedBackend(handlers: Record<string, Handler> = {}): ScriptedBackend {
  const calls: Call[] = [];
  const table: Record<string, Handler> = { ...handlers };
  const reply = (detail: object) =>
    document.dispatchEvent(new CustomEvent('velmora:reply', { detail: JSON.stringify(detail) }));
  const onInvoke = (event: Event) => {
    const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail) as {
      id: number;
      cmd: string;
      args: Record<string, unknown>;
    };
    calls.push({ cmd, args });
    const handler = table[cmd];
    void (async () => {
      try {
        if (!handler) throw `command ${cmd} is not available in this build`;
        const value = await handler(args);
        reply({ id, ok: true, json: JSON.stringify(value ?? null) });
      } catch (error) {
        reply({ id, ok: false, error: String(error) });
      }
    })();
  };
  document.addEventListener('velmora:invoke', onInvoke);
  return {
    calls,
    handlers: table,
    names: () => calls.map((c) => c.cmd),
    emit: (event, payload) =>
      document.dispatchEvent(new CustomEvent('velmora:event', { detail: JSON.stringify({ event, payload }) })),
    stop: () => document.removeEventListener('velmora:invoke', onInvoke),
  };
}

// A promise with its resolve function outside, for back-end answers a test releases by hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
