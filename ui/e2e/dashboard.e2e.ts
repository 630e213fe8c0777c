// The dashboard in a real browser against a scripted back end: the stopped and running layouts
// (screenshots of both), the status chip, the position panel, statistics with an infinite profit
// factor, indicator tiles, the trade table, TickValue marks, the live snapshot stream, and the
// engine controls' start (refused and accepted), stop and signal-only (also refused for a run that
// must stay signal-only), with the stop and take-profit distances equal to the engine
// configuration's for leverages 1, 10, 50 and 200.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { BotStatus, SnapshotDto, TradeStats } from '../src/dashboard/types';
import { LIVE, snapshot, STATS, STOPPED, trade } from '../src/dashboard/fixtures';
import { scriptedBackend, type BrowserBackend } from './support/backend';
import { openPage, type PageSession } from './support/browser';
import { FakeChain } from './support/chain';
import { FakeExchange } from './support/exchange';
import { edgeDarkness, tabTo } from './support/focus';
import { SHOTS, closeChecked, until, usePageServer } from './support/suite';
import { TestWallet } from './support/wallet';

const AGENT = '0x2222222222222222222222222222222222222222';
// The engine configuration's stop and take-profit distances, checked by its own test as well.
const EXIT_DISTANCES = JSON.parse(
  readFileSync(resolve(import.meta.dirname, '../../tests/core/config/leverage_exit_distances.json'), 'utf8'),
) as { leverage: number; stop_bps: number; tp_bps: number }[];

const SUCCESS = 'rgb(0, 255, 156)';
const DESTRUCTIVE = 'rgb(255, 113, 108)';
const WARNING = 'rgb(255, 184, 77)';

const server = usePageServer();
let session: PageSession;
let backend: BrowserBackend;
let exchange: FakeExchange;
let wallet: TestWallet;
let status: BotStatus;
let live: SnapshotDto | null;
let stats: TradeStats;

beforeEach(async () => {
  session = await openPage();
  status = { ...STOPPED };
  live = null;
  stats = { ...STATS };
  backend = await scriptedBackend(session.page, {
    set_network: () => null,
    agent_wallet_address: () => AGENT,
    save_master_address: () => null,
    get_status: () => status,
    get_stats: () => stats,
    get_trade_log: () => [],
    get_live_snapshot: () => live,
    get_candle_history: () => [],
    get_indicator_history: () => [],
  });
  const chain = new FakeChain();
  wallet = new TestWallet(chain, 42161);
  exchange = new FakeExchange({
    userRole: () => ({ role: 'agent', data: { user: wallet.address.toLowerCase() } }),
    clearinghouseState: () => ({ marginSummary: { accountValue: '1000.5' }, assetPositions: [] }),
    spotClearinghouseState: () => ({ balances: [] }),
    meta: () => ({
      universe: [
        { name: 'BTC', szDecimals: 5, maxLeverage: 40 },
        { name: 'ETH', szDecimals: 4, maxLeverage: 25 },
      ],
    }),
  });
  await wallet.inject(session.page);
  await chain.route(session.page);
  await exchange.route(session.page);
});

afterEach(() => closeChecked(session));

const page = () => session.page;
const calls = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd);
const text = (testId: string) => page().getByTestId(testId).innerText();
const colour = (selector: string) => page().locator(selector).first().evaluate((e) => getComputedStyle(e).color);
const emit = (event: string, payload: unknown) =>
  page().evaluate(
    (detail) => document.dispatchEvent(new CustomEvent('velmora:event', { detail })),
    JSON.stringify({ event, payload }),
  );
const shoot = async (name: string) => {
  await page().waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
  await page().screenshot({ path: join(SHOTS, name), fullPage: true });
};
// The returning user's way in: an approved agent, one wallet connection.
const openDashboard = async () => {
  await page().goto(server.url);
  await page().getByRole('button', { name: 'Get Started' }).click();
  await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
  await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
  await page().getByTestId('dashboard').waitFor();
};
const mainOrder = () =>
  page().evaluate(() =>
    Array.from(document.querySelectorAll('main [data-testid]')).map((e) => e.getAttribute('data-testid')),
  );

describe('dashboard in the browser', () => {
  it('shows a stopped engine, previews the engine configuration\'s distances and shows a refused start', async () => {
    await openDashboard();
    await page().getByText('Start Engine').waitFor();
    expect(await text('status-chip')).toMatch(/^stopped$/i);
    await page().getByText('No Position').waitFor();
    await page().getByText('Engine stopped').waitFor();
    await page().getByText('Waiting for data...').waitFor();
    await page().getByText('No trades yet.').waitFor();
    expect((await mainOrder())[0]).toBe('engine-controls');
    await emit('market-prices', { BTC: 97250.44, ETH: 3001 });
    await page().getByText('$97250.4').waitFor();
    await until(async () => (await text('market-button')).includes('40x max'), 'the market list');
    expect(exchange.requests.filter((r) => r.body.type === 'meta')).toHaveLength(1);
    await page().mouse.move(0, 0);
    await shoot('dashboard-stopped.png');

    // The distances the engine start derives from each leverage (a market that allows 200x).
    exchange.info.meta = () => ({ universe: [{ name: 'BTC', szDecimals: 5, maxLeverage: 200 }] });
    await page().reload();
    await page().getByTestId('dashboard').waitFor();
    await until(async () => (await text('market-button')).includes('200x max'), 'the market list');
    for (const { leverage, stop_bps, tp_bps } of EXIT_DISTANCES) {
      await page().getByLabel('Leverage').fill(String(leverage));
      expect(await text('leverage-value')).toBe(`${leverage}x`);
      expect(Number((await text('stop-bps')).replace(' bps', ''))).toBe(stop_bps);
      expect(Number((await text('tp-bps')).replace(' bps', ''))).toBe(tp_bps);
    }
    expect(await colour('[data-testid="stop-bps"]')).toBe(DESTRUCTIVE);
    expect(await colour('[data-testid="tp-bps"]')).toBe(SUCCESS);

    // The back end refuses the start: its text, unchanged, under the panel.
    backend.handlers.start_bot = () => {
      throw 'invalid leverage: 250 (must be 1-200)';
    };
    await page().getByText('Start Engine').click();
    await page().getByText('invalid leverage: 250 (must be 1-200)').waitFor();
    expect(calls('start_bot')[0]!.args).toEqual({ coin: 'BTC', maxLeverage: 200 });
    expect(await text('status-chip')).toMatch(/^stopped$/i);

    // Accepted: the status is fetched again at once and the controls move below the tiles.
    backend.handlers.start_bot = () => {
      status = { ...LIVE, coin: 'BTC' };
      live = snapshot();
      return null;
    };
    await page().getByText('Start Engine').click();
    await page().getByText('Stop Engine').waitFor();
    expect(await page().getByText('invalid leverage: 250 (must be 1-200)').count()).toBe(0);
    expect(await text('status-chip')).toMatch(/^live$/i);
  });

  it('shows a running engine with its snapshot stream, stats and trades; signal-only and stop', async () => {
    status = { ...LIVE };
    live = snapshot({ position_state: 'open', position_direction: 'Long', entry_price: 3001.26, favorable_bps: 6 });
    stats = { ...STATS, win_rate: 1, profit_factor: null, avg_loss: 0, total_pnl: 25.5 };
    backend.handlers.get_trade_log = () => [
      trade({ coin: 'ETH', entry_price: 3010.04, exit_price: 3020.55, pnl: 1.05 }),
      trade({ coin: 'ETH', direction: 'short', entry_price: 3050, exit_price: 3040.5, pnl: 0.95, exit_reason: 'trailing_stop' }),
    ];
    await openDashboard();
    await page().getByText('Stop Engine').waitFor();
    expect(await text('status-chip')).toMatch(/^live$/i);
    expect(await colour('[data-testid="status-chip"]')).toBe(SUCCESS);
    expect(await text('engine-coin')).toBe('ETH');
    const order = await mainOrder();
    expect(order.indexOf('engine-controls')).toBeGreaterThan(order.indexOf('indicator-tiles'));

    // Position, totals, context.
    expect(await text('position-direction')).toBe('LONG');
    expect(await colour('[data-testid="position-direction"]')).toBe(SUCCESS);
    await page().getByText('+6.0 bps').waitFor();
    expect(await text('total-pnl')).toMatch(/\+\$25\.50$/);
    expect(await page().getByTestId('equity').innerText()).toMatch(/\$1000\.50$/);
    expect(await page().getByTestId('market-context').innerText()).toContain('StructuralUp');

    // Statistics: an infinite profit factor arrives as null and reads "—".
    const stat = (caption: string) => page().locator(`[data-stat="${caption}"] > div`).nth(1).innerText();
    await until(async () => (await stat('Win Rate')) === '100.0%', 'the stats');
    expect(await stat('Profit Factor')).toBe('—');
    expect(await stat('Trades')).toBe('4');

    // Indicator tiles and trades.
    const tile = (label: string) => page().locator(`[data-tile="${label}"] > span`).innerText();
    expect(await tile('RSI 5m')).toBe('48.3');
    expect(await tile('OBI')).toBe('-0.071');
    await page().getByText('trailing_stop').waitFor();
    const rows = page().locator('[data-testid="trades-table"] tbody tr');
    expect(await rows.count()).toBe(2);
    expect(await rows.nth(0).locator('td').nth(4).innerText()).toBe('+1.05');
    expect(await rows.nth(1).locator('td').nth(1).innerText()).toBe('SHORT');
    expect(await colour('[data-testid="trades-table"] tbody tr:nth-child(2) td:nth-child(2)')).toBe(DESTRUCTIVE);
    await page().mouse.move(0, 0);
    await shoot('dashboard-running.png');

    // The stream: a fall of the favourable excursion reads in the loss colour and keeps it; a
    // rise of VPIN in the gain colour; a short position.
    live = { ...live!, favorable_bps: 5, vpin: 0.5 };
    await page().getByText('+5.0 bps').waitFor();
    expect(await page().getByText('+5.0 bps').getAttribute('data-tick')).toBe('down');
    await until(async () => (await colour('[data-testid="favorable-bps"] span')) === DESTRUCTIVE, 'the down mark');
    expect(await tile('VPIN')).toBe('0.500');
    expect(await page().locator('[data-tile="VPIN"] > span').getAttribute('data-tick')).toBe('up');
    live = { ...live, position_direction: 'Short' };
    await until(async () => (await text('position-direction')) === 'SHORT', 'the short position');
    expect(await colour('[data-testid="position-direction"]')).toBe(DESTRUCTIVE);

    // Signal-only.
    backend.handlers.set_signal_only = ({ enabled }) => {
      status = { ...status, signal_only: enabled as boolean };
      return null;
    };
    await page().getByText('Signal Only: OFF').click();
    await page().getByText('Signal Only: ON').waitFor();
    expect(calls('set_signal_only').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(await text('status-chip')).toMatch(/^signal only$/i);
    expect(await colour('[data-testid="status-chip"]')).toBe(WARNING);

    // Stop: the chip reads "Stopped", the controls are back on top, fresh; the last snapshot stays.
    backend.handlers.stop_bot = () => {
      status = { ...STOPPED };
      live = null;
      return null;
    };
    await page().getByText('Stop Engine').click();
    await page().getByText('Start Engine').waitFor();
    expect(await text('status-chip')).toMatch(/^stopped$/i);
    expect((await mainOrder())[0]).toBe('engine-controls');
    expect(await text('leverage-value')).toBe('40x');
    const polls = calls('get_live_snapshot').length;
    await until(() => calls('get_live_snapshot').length > polls + 1, 'two more snapshot polls');
    expect(await text('position-direction')).toBe('SHORT');
    expect(await page().getByText('Engine stopped').count()).toBe(0);
  });

  it('shows the keyboard focus on the Start Engine button inside its cut corner', async () => {
    await openDashboard();
    const button = page().getByRole('button', { name: 'Start Engine' });
    await button.waitFor();
    await page().waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
    const before = await edgeDarkness(page(), button);
    await tabTo(page(), button);
    expect(await button.evaluate((e) => e.matches(':focus-visible'))).toBe(true);
    const focused = await edgeDarkness(page(), button);
    expect(before).toBeLessThan(0.05);
    expect(focused, `dark share of the edge band: ${before} unfocused, ${focused} focused`).toBeGreaterThan(0.9);
  });

  it('keeps a run without an approved trading key signal-only and shows why at the switch', async () => {
    // The back end's answer for such a run, as its engine commands give it.
    const REFUSAL =
      'live trading refused: this run has no approved trading key (agent wallet not loaded: no agent private key ' +
      'stored; PRIVATE_KEY not set), so its orders would be signed by a random key no account approved; it stays ' +
      'signal-only';
    status = { ...LIVE, signal_only: true };
    live = snapshot();
    backend.handlers.set_signal_only = ({ enabled }) => {
      if (!enabled) throw REFUSAL;
      return null;
    };
    await openDashboard();
    await page().getByText('Signal Only: ON').waitFor();
    expect(await text('status-chip')).toMatch(/^signal only$/i);

    await page().getByText('Signal Only: ON').click();
    const controls = page().getByTestId('engine-controls');
    await controls.getByTestId('engine-error').waitFor();
    expect(await controls.getByTestId('engine-error').innerText()).toBe(REFUSAL);
    expect(await colour('[data-testid="engine-error"]')).toBe(DESTRUCTIVE);
    expect(calls('set_signal_only').map((c) => c.args)).toEqual([{ enabled: false }]);

    // The run stays signal-only through the next status polls, and the reason stays in view.
    const polls = calls('get_status').length;
    await until(() => calls('get_status').length > polls + 1, 'two more status polls');
    expect(await text('status-chip')).toMatch(/^signal only$/i);
    await page().getByText('Signal Only: ON').waitFor();
    expect(await controls.getByTestId('engine-error').innerText()).toBe(REFUSAL);
  });
});
