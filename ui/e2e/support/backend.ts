// The back end of a browser test: the page's bridge events ('velmora:invoke') are answered from a
// table of handlers in the test process, as the window shell would answer them ('velmora:reply'),
// and every call is recorded in order. A handler returns the result or throws the error text.
//
//   const backend = await scriptedBackend(page, { set_network: () => null });
import type { Page } from 'playwright-core';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface BrowserBackend {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  names(): string[];
}

export async function scriptedBackend(page: Page, handlers: Record<string, Handler>): Promise<BrowserBackend> {
  const backend: BrowserBackend = {
    calls: [],
    handlers: { ...handlers },
    names: () => backend.calls.map((c) => c.cmd),
  };
  await page.exposeBinding('__velmoraBackend', async (_source, detail: string) => {
    const { id, cmd, args } = JSON.parse(detail) as { id: number; cmd: string; args: Record<string, unknown> };
    backend.calls.push({ cmd, args });
    const handler = backend.handlers[cmd];
    try {
      if (!handler) throw `command ${cmd} is not available in this build`;
      const value = await handler(args);
      return JSON.stringify({ id, ok: true, json: JSON.stringify(value ?? null) });
    } catch (error) {
      return JSON.stringify({ id, ok: false, error: String(error) });
    }
  });
  await page.addInitScript(() => {
    const w = window as unknown as { __velmoraBackend: (detail: string) => Promise<string> };
    document.addEventListener('velmora:invoke', (event) => {
      void w.__velmoraBackend((event as CustomEvent<string>).detail).then((reply) =>
        document.dispatchEvent(new CustomEvent('velmora:reply', { detail: reply })),
      );
    });
  });
  return backend;
}
