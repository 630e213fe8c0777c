// The market selector in a real browser against the scripted exchange: every market of every dex,
// the volume sort and each column sorted both ways, the search (coin and dex part, any letter
// case), live prices from the "market-prices" event without reordering, the number formats and
// colours, a dex market's whole name handed back to the engine controls, Escape and the close
// button, the failure and empty states.
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { STATS, STOPPED } from '../src/dashboard/fixtures';
import { scriptedBackend } from './support/backend';
import { openPage, type PageSession } from './support/browser';
import { FakeChain } from './support/chain';
import { FakeExchange } from './support/exchange';
import { SHOTS, closeChecked, usePageServer } from './support/suite';
import { TestWallet } from './support/wallet';

const AGENT = '0x2222222222222222222222222222222222222222';
const SUCCESS = 'rgb(0, 255, 156)';
const DESTRUCTIVE = 'rgb(255, 113, 108)';

type Market = { name: string; lev: number; mid: string; prev: string; funding: string; vol: string; oi: string; delisted?: boolean };
// Distinct values in every column, so each sort has exactly one right order.
const DEXES: Record<string, Market[]> = {
  '': [
    { name: 'BTC', lev: 40, mid: '97000', prev: '95000', funding: '0.0000125', vol: '5000000000', oi: '100' },
    { name: 'ETH', lev: 25, mid: '3000', prev: '3100', funding: '-0.00005', vol: '2000000000', oi: '1000' },
    { name: 'SOL', lev: 20, mid: '150', prev: '0', funding: '0.00002', vol: '100000000', oi: '30000' },
    { name: 'OLD', lev: 3, mid: '1', prev: '1', funding: '0', vol: '9999999999', oi: '1', delisted: true },
  ],
  xyz: [
    { name: 'xyz:TSLA', lev: 10, mid: '250.5', prev: '240', funding: '0.00001', vol: '50000000', oi: '300' },
    { name: 'xyz:steth', lev: 5, mid: '0.5', prev: '0.4', funding: '-0.00001', vol: '1500', oi: '4' },
  ],
  ethx: [{ name: 'ethx:GOLD', lev: 15, mid: '2400', prev: '2500', funding: '0.000001', vol: '2345678', oi: '7' }],
};
const answer = (markets: Market[]) => [
  { universe: markets.map((m) => ({ name: m.name, szDecimals: 2, maxLeverage: m.lev, ...(m.delisted ? { isDelisted: true } : {}) })) },
  markets.map((m) => ({ midPx: m.mid, prevDayPx: m.prev, funding: m.funding, dayNtlVlm: m.vol, openInterest: m.oi })),
];
const LISTED = Object.values(DEXES).flat().filter((m) => !m.delisted);

const server = usePageServer();
let session: PageSession;
let exchange: FakeExchange;

beforeEach(async () => {
  session = await openPage();
  await scriptedBackend(session.page, {
    set_network: () => null,
    agent_wallet_address: () => AGENT,
    save_master_address: () => null,
    get_status: () => STOPPED,
    get_stats: () => STATS,
    get_trade_log: () => [],
    get_live_snapshot: () => null,
    get_candle_history: () => [],
    get_indicator_history: () => [],
  });
  const chain = new FakeChain();
  const wallet = new TestWallet(chain, 42161);
  exchange = new FakeExchange({
    userRole: () => ({ role: 'agent', data: { user: wallet.address.toLowerCase() } }),
    clearinghouseState: () => ({ marginSummary: { accountValue: '1000.5' }, assetPositions: [] }),
    spotClearinghouseState: () => ({ balances: [] }),
    meta: () => ({ universe: [{ name: 'BTC', szDecimals: 5, maxLeverage: 40 }] }),
    perpDexs: () => [null, { name: 'xyz' }, { name: 'ethx' }],
    metaAndAssetCtxs: (body) => answer(DEXES[typeof body.dex === 'string' ? body.dex : '']!),
  });
  await wallet.inject(session.page);
  await chain.route(session.page);
  await exchange.route(session.page);
});

afterEach(() => closeChecked(session));

const page = () => session.page;
const dialog = () => page().getByRole('dialog', { name: 'Select Market' });
const names = () => page().locator('[data-testid=market-row]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-name')));
const cell = (name: string, testId: string) => page().locator(`[data-testid=market-row][data-name="${name}"] [data-testid=${testId}]`);
const footer = () => page().getByTestId('market-count').innerText();
const emit = (event: string, payload: unknown) =>
  page().evaluate(
    (detail) => document.dispatchEvent(new CustomEvent('velmora:event', { detail })),
    JSON.stringify({ event, payload }),
  );
const openSelector = async () => {
  await page().getByTestId('market-button').click();
  await dialog().waitFor();
};
const openDashboard = async () => {
  await page().goto(server.url);
  await page().getByRole('button', { name: 'Get Started' }).click();
  await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
  await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
  await page().getByTestId('dashboard').waitFor();
};
const num = (m: Market, key: 'mid' | 'prev' | 'funding' | 'vol' | 'oi') => Number(m[key]);
const change = (m: Market) => (num(m, 'prev') > 0 ? ((num(m, 'mid') - num(m, 'prev')) / num(m, 'prev')) * 100 : 0);

describe('market selector in the browser', () => {
  it('lists every market of every dex by volume, searches, and hands a dex market\'s whole name back', async () => {
    await openDashboard();
    await openSelector();
    await page().locator('[data-testid=market-row]').first().waitFor();
    const byVolume = [...LISTED].sort((a, b) => num(b, 'vol') - num(a, 'vol')).map((m) => m.name);
    expect(await names()).toEqual(byVolume);
    expect(await footer()).toMatch(/^6 markets$/i);
    expect(exchange.requests.filter((r) => r.path === '/info' && r.body.type === 'metaAndAssetCtxs').map((r) => r.body.dex)).toEqual(
      expect.arrayContaining([undefined, 'xyz', 'ethx']),
    );
    // The search field has the focus at once; "eth" matches coin and dex parts in any case.
    await page().keyboard.type('eth');
    expect((await names()).sort()).toEqual(['ETH', 'ethx:GOLD', 'xyz:steth']);
    expect(await footer()).toMatch(/^3 markets$/i);
    await page().keyboard.type('x:g');
    expect(await names()).toEqual(['ethx:GOLD']);
    expect(await footer()).toMatch(/^1 market$/i);
    await dialog().getByRole('button', { name: 'Clear search' }).click();
    expect(await names()).toEqual(byVolume);
    await dialog().getByPlaceholder('Search markets...').fill('zzz');
    await dialog().getByText('No markets match your search.').waitFor();
    expect(await footer()).toMatch(/^0 markets$/i);
    await dialog().getByPlaceholder('Search markets...').fill('TSLA');

    // The dex market shows its coin, its leverage and its dex in capitals.
    const row = page().locator('[data-testid=market-row][data-name="xyz:TSLA"]');
    expect(await row.getByTestId('market-coin').innerText()).toBe('TSLA');
    expect(await row.getByText('10x').count()).toBe(1);
    expect(await row.getByTestId('market-dex').innerText()).toBe('XYZ');
    await page().mouse.move(0, 0);
    await page().screenshot({ path: join(SHOTS, 'market-selector.png') });
    await row.click();
    await dialog().waitFor({ state: 'detached' });
    expect(await page().getByTestId('market-button').innerText()).toContain('xyz:TSLA');

    // The chosen market is marked at the next opening, which loads the list again.
    const loads = exchange.requests.filter((r) => r.body.type === 'perpDexs').length;
    await openSelector();
    await page().locator('[data-testid=market-row]').first().waitFor();
    expect(exchange.requests.filter((r) => r.body.type === 'perpDexs')).toHaveLength(loads + 1);
    expect(await page().locator('[data-testid=market-row][data-name="xyz:TSLA"]').getAttribute('class')).toContain('bg-primary/10');
    expect(await dialog().getByPlaceholder('Search markets...').inputValue()).toBe('');
    await page().keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
  });

  it('sorts by each column both ways', async () => {
    await openDashboard();
    await openSelector();
    await page().locator('[data-testid=market-row]').first().waitFor();
    const columns: { header: string; value: (m: Market) => number | string; first: 'asc' | 'desc' }[] = [
      { header: 'Symbol', value: (m) => m.name, first: 'asc' },
      { header: 'Last Price', value: (m) => num(m, 'mid'), first: 'desc' },
      { header: '24h Change', value: change, first: 'desc' },
      { header: '8h Funding', value: (m) => num(m, 'funding'), first: 'desc' },
      { header: '24h Volume', value: (m) => num(m, 'vol'), first: 'desc' },
      { header: 'Open Interest', value: (m) => num(m, 'oi') * num(m, 'mid'), first: 'desc' },
    ];
    const sorted = (value: (m: Market) => number | string, dir: 'asc' | 'desc') =>
      [...LISTED]
        .sort((a, b) => {
          const x = value(a);
          const y = value(b);
          const order = typeof x === 'string' ? x.localeCompare(y as string) : x - (y as number);
          return dir === 'asc' ? order : -order;
        })
        .map((m) => m.name);
    for (const { header, value, first } of columns) {
      const th = dialog().getByRole('columnheader', { name: header });
      await th.click();
      expect(await names(), `${header} first press`).toEqual(sorted(value, first));
      expect(await th.getAttribute('aria-sort')).toBe(first === 'asc' ? 'ascending' : 'descending');
      await th.click();
      expect(await names(), `${header} second press`).toEqual(sorted(value, first === 'asc' ? 'desc' : 'asc'));
    }
  });

  it('shows live prices from the event without reordering, with the number formats and colours', async () => {
    await openDashboard();
    await openSelector();
    await page().locator('[data-testid=market-row]').first().waitFor();
    const order = await names();
    expect(await cell('BTC', 'market-price').innerText()).toBe('97,000');
    expect(await cell('BTC', 'market-funding').innerText()).toBe('+0.0100%');
    expect(await cell('BTC', 'market-funding').evaluate((e) => getComputedStyle(e).color)).toBe(SUCCESS);
    expect(await cell('ETH', 'market-funding').innerText()).toBe('-0.0400%');
    expect(await cell('ETH', 'market-funding').evaluate((e) => getComputedStyle(e).color)).toBe(DESTRUCTIVE);
    expect(await cell('ETH', 'market-change').evaluate((e) => getComputedStyle(e).color)).toBe(DESTRUCTIVE);
    expect(await cell('BTC', 'market-volume').innerText()).toBe('$5.00B');
    expect(await cell('ethx:GOLD', 'market-volume').innerText()).toBe('$2.35M');
    expect(await cell('xyz:steth', 'market-price').innerText()).toBe('0.5000');

    // SOL falls far below ETH's price: the order stays, the cells follow the event.
    await emit('market-prices', { BTC: 100000, SOL: 0.001234, ETH: 3100 });
    await page().waitForFunction(() => document.querySelector('[data-name="BTC"] [data-testid=market-price]')?.textContent === '100,000');
    expect(await names()).toEqual(order);
    expect(await cell('BTC', 'market-oi').innerText()).toBe('$10.00M');
    expect(await cell('ETH', 'market-change').innerText()).toBe('+0.00%');
    expect(await cell('SOL', 'market-price').innerText()).toBe('0.001234');
    // No previous-day price: +0.00% in the success colour whatever the live price.
    expect(await cell('SOL', 'market-change').innerText()).toBe('+0.00%');
    expect(await cell('SOL', 'market-change').evaluate((e) => getComputedStyle(e).color)).toBe(SUCCESS);
    // A market the event does not carry keeps its loaded price.
    expect(await cell('xyz:TSLA', 'market-price').innerText()).toBe('250.5');
    await dialog().getByRole('button', { name: 'Close market selector' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('turns the row under the pointer to the hover surface over both stripes and the chosen row', async () => {
    await openDashboard();
    await openSelector();
    await page().locator('[data-testid=market-row]').first().waitFor();
    const row = (name: string) => page().locator(`[data-testid=market-row][data-name="${name}"]`);
    const background = (name: string) => row(name).evaluate((e) => getComputedStyle(e).backgroundColor);
    const SURFACE = 'rgb(14, 14, 19)';
    const SURFACE_CONTAINER = 'rgb(25, 25, 31)';
    const SURFACE_CONTAINER_HIGH = 'rgb(31, 31, 38)';
    // By volume: BTC first (odd stripe), ETH second (even stripe); BTC is the chosen market.
    await page().mouse.move(0, 0);
    expect(await names()).toEqual(expect.arrayContaining(['BTC', 'ETH', 'SOL']));
    const striped = await Promise.all(['ETH', 'SOL'].map(background));
    expect(striped.sort()).toEqual([SURFACE, SURFACE_CONTAINER].sort());
    for (const name of ['ETH', 'SOL', 'BTC']) {
      await row(name).hover();
      expect(await background(name), `${name} under the pointer`).toBe(SURFACE_CONTAINER_HIGH);
    }
    await page().mouse.move(0, 0);
    expect((await Promise.all(['ETH', 'SOL'].map(background))).sort()).toEqual(striped);
  });

  it('shows a failed load and an empty list, and a reopening retries', async () => {
    await openDashboard();
    const perpDexs = exchange.info.perpDexs!;
    delete exchange.info.perpDexs;
    await openSelector();
    await dialog().getByText('Error: Hyperliquid request failed: 422').waitFor();
    expect(await dialog().getByRole('table').count()).toBe(0);
    await page().keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });

    exchange.info.perpDexs = perpDexs;
    exchange.info.metaAndAssetCtxs = (body) => (body.dex === undefined ? answer([]) : answer(DEXES[String(body.dex)]!));
    exchange.info.perpDexs = () => [null];
    await openSelector();
    await dialog().getByText('No markets available.').waitFor();
    expect(await footer()).toMatch(/^0 markets$/i);
  });
});
