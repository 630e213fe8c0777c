// The exchange's REST API for browser tests: the page's POSTs to "/info" and "/exchange" of either
// network's endpoint are answered from tables in the test process and recorded.
//
//   const exchange = new FakeExchange({ userRole: () => ({ role: 'missing' }) });  await exchange.route(page);
import type { Page, Route } from 'playwright-core';
import { settings } from '../../src/settings';
import { CORS } from './chain';

export type InfoHandler = (body: Record<string, unknown>) => unknown;

export class FakeExchange {
  requests: { network: 'mainnet' | 'testnet'; path: string; body: Record<string, unknown> }[] = [];
  exchangeAnswer: (body: Record<string, unknown>) => unknown = () => ({ status: 'ok', response: { type: 'default' } });
  exchangeStatus = 200;

  constructor(public info: Record<string, InfoHandler> = {}) {}

  async route(page: Page) {
    await page.route(`${settings.hlApiMainnet}/**`, (route) => this.fulfil(route, 'mainnet'));
    await page.route(`${settings.hlApiTestnet}/**`, (route) => this.fulfil(route, 'testnet'));
  }

  private async fulfil(route: Route, network: 'mainnet' | 'testnet') {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const path = new URL(request.url()).pathname;
    const body = (request.postDataJSON() ?? {}) as Record<string, unknown>;
    this.requests.push({ network, path, body });
    let status = 200;
    let answer: unknown;
    if (path === '/info' && this.info[String(body.type)]) {
      answer = this.info[String(body.type)]!(body);
    } else if (path === '/exchange') {
      answer = this.exchangeAnswer(body);
      status = this.exchangeStatus;
    } else {
      status = 422;
      answer = { error: 'unscripted request' };
    }
    return route.fulfill({ status, contentType: 'application/json', headers: CORS, body: JSON.stringify(answer) });
  }
}
