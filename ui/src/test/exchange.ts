// A scripted exchange for jsdom tests: replaces `fetch` and answers the page's POSTs to "/info"
// by their `type` from a table (a handler returns [status, body] or a body for 200). Every request
// body is recorded; anything else (the wallet kit's JSON-RPC reads) is answered with an error.
//
//   const exchange = scriptedExchange({ userRole: () => ({ role: 'missing' }) });  ... exchange.stop();
import { vi } from 'vitest';

export type InfoHandler = (body: Record<string, unknown>) => unknown | [number, unknown];

export function scriptedExchange(handlers: Record<string, InfoHandler> = {}) {
  const requests: { url: string; body: Record<string, unknown> }[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const body = JSON.parse(String(init?.body ?? '{}')) as Record<string, unknown>;
    requests.push({ url, body });
    const handler = handlers[String(body.type)];
    if (!handler) return new Response('{"error":"unscripted"}', { status: 500 });
    const answer = await handler(body);
    const [status, payload] =
      Array.isArray(answer) && answer.length === 2 && typeof answer[0] === 'number' ? answer : [200, answer];
    return new Response(JSON.stringify(payload), { status: status as number, headers: { 'Content-Type': 'application/json' } });
  });
  vi.stubGlobal('fetch', fake);
  return {
    requests,
    handlers,
    // The requests to the exchange's "/info" (the wallet kit's own JSON-RPC reads left out).
    info: () => requests.filter((r) => r.url.endsWith('/info')),
    stop: () => vi.unstubAllGlobals(),
  };
}

export function accountState(value: string) {
  return { marginSummary: { accountValue: value, totalNtlPos: '0' }, assetPositions: [] };
}
