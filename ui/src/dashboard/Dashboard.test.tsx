// The dashboard against a scripted back end: stopped and running layouts, the status chip, the
// position panel, statistics, indicator tiles, the trade table, the live snapshot stream and the
// mid prices; the engine controls' start, stop and signal-only commands and their failures.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptedBackend, type ScriptedBackend } from '../test/backend';
import { scriptedExchange } from '../test/exchange';
import { testWallet, WithWallet } from '../test/wallet';
import { Dashboard } from './Dashboard';
import { LIVE, META, snapshot, STATS, STOPPED, trade } from './fixtures';
import type { BotStatus, SnapshotDto } from './types';

let backend: ScriptedBackend;
let exchange: ReturnType<typeof scriptedExchange>;
let status: BotStatus;
let live: SnapshotDto | null;

beforeEach(() => {
  status = { ...STOPPED };
  live = null;
  backend = scriptedBackend({
    get_status: () => status,
    get_stats: () => STATS,
    get_trade_log: () => [],
    get_live_snapshot: () => live,
  });
  exchange = scriptedExchange({ meta: () => META });
});

afterEach(() => {
  backend.stop();
  exchange.stop();
  vi.restoreAllMocks();
});

const mount = () =>
  render(
    <WithWallet wallet={testWallet('0x1111111111111111111111111111111111111111')}>
      <Dashboard />
    </WithWallet>,
  );

const mainOrder = () =>
  Array.from(screen.getByRole('main').querySelectorAll('[data-testid]')).map((e) => e.getAttribute('data-testid'));

const callsOf = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd);

describe('Dashboard layout and polling', () => {
  it('shows a stopped engine with no snapshot yet: controls on top, "No Position", "Engine stopped", waiting tiles', async () => {
    mount();
    await screen.findByText('Start Engine');
    const chip = screen.getByTestId('status-chip');
    expect(chip.textContent).toBe('Stopped');
    expect(chip.className).toContain('bg-surface-container');
    expect(chip.querySelector('.status-indicator')!.className).toContain('bg-muted-foreground');
    expect(screen.getByText('No Position')).toBeTruthy();
    expect(screen.getByText('Engine stopped')).toBeTruthy();
    expect(screen.getByText('Waiting for data...')).toBeTruthy();
    // No mid price yet: the price reads "—".
    expect(within(screen.getByTestId('market-context')).getAllByText('—')).toHaveLength(1);
    expect(mainOrder()[0]).toBe('engine-controls');
    expect(screen.queryByTestId('engine-coin')).toBeNull();
    expect(screen.getByTestId('chart-slot').dataset.coin).toBe('BTC');
    expect(backend.calls.find((c) => c.cmd === 'get_trade_log')!.args).toEqual({ limit: 50 });
    // The mid price of the chart coin ("BTC" while stopped) stands in for the price.
    act(() => backend.emit('market-prices', { BTC: 97250.44, ETH: 3000 }));
    await within(screen.getByTestId('market-context')).findByText('$97250.4');
  });

  it('places the controls under the indicator tiles while running and shows the coin', async () => {
    status = { ...LIVE };
    live = snapshot();
    mount();
    await screen.findByText('Stop Engine');
    expect(screen.getByTestId('engine-coin').textContent).toBe('ETH');
    const order = mainOrder();
    expect(order.indexOf('engine-controls')).toBeGreaterThan(order.indexOf('indicator-tiles'));
    expect(screen.getByTestId('chart-slot').dataset.coin).toBe('ETH');
  });

  it.each([
    { running: true, signal_only: true, text: 'Signal Only', classes: ['text-warning', 'bg-warning/10'], dot: 'bg-warning' },
    { running: true, signal_only: false, text: 'Live', classes: ['text-success', 'bg-success/10'], dot: 'bg-success' },
    { running: false, signal_only: false, text: 'Stopped', classes: ['text-foreground'], dot: 'bg-muted-foreground' },
  ])('reads $text for running $running, signal-only $signal_only', async ({ running, signal_only, text, classes, dot }) => {
    status = { running, signal_only, coin: running ? 'BTC' : '', uptime_secs: 0 };
    mount();
    await waitFor(() => expect(screen.getByTestId('status-chip').textContent).toBe(text));
    const chip = screen.getByTestId('status-chip');
    for (const c of classes) expect(chip.className.split(' ')).toContain(c);
    expect(chip.querySelector('.status-indicator')!.className).toContain(dot);
  });

  it('keeps the last snapshot after a stop while the chip reads "Stopped" and the controls come back on top', async () => {
    status = { ...LIVE };
    live = snapshot({ position_state: 'open', position_direction: 'Long', favorable_bps: 4.2 });
    mount();
    await screen.findByText('LONG');
    await screen.findByText('Stop Engine');
    status = { ...STOPPED };
    live = null;
    fireEvent.click(screen.getByText('Stop Engine'));
    await screen.findByText('Start Engine');
    expect(callsOf('stop_bot')).toHaveLength(1);
    expect(screen.getByTestId('status-chip').textContent).toBe('Stopped');
    expect(mainOrder()[0]).toBe('engine-controls');
    // Null answers keep the last snapshot on screen.
    const polls = callsOf('get_live_snapshot').length;
    await waitFor(() => expect(callsOf('get_live_snapshot').length).toBeGreaterThan(polls));
    expect(screen.getByText('LONG')).toBeTruthy();
    expect(screen.queryByText('Engine stopped')).toBeNull();
    // A fresh panel: "BTC" and 40x.
    expect(screen.getByTestId('market-button').textContent).toContain('BTC');
    expect(screen.getByTestId('leverage-value').textContent).toBe('40x');
  });
});

describe('PositionPanel', () => {
  it.each([
    { direction: 'Long', text: 'LONG', colour: 'text-success' },
    { direction: 'Short', text: 'SHORT', colour: 'text-destructive' },
  ])('shows an open $direction position', async ({ direction, text, colour }) => {
    status = { ...LIVE };
    live = snapshot({ position_state: 'open', position_direction: direction, entry_price: 3001.26, favorable_bps: 0 });
    mount();
    const shown = await screen.findByTestId('position-direction');
    expect(shown.textContent).toBe(text);
    expect(shown.className).toContain(colour);
    const card = screen.getByTestId('position-card');
    expect(card.textContent).toContain('@ 3001.3');
    // 0 reads +0.0 bps, in the gain colour.
    const bps = within(card).getByText('+0.0 bps');
    expect(bps.className).toContain('text-success');
  });

  it('shows "No Position" for a flat engine, a loss in the loss colour, and the snapshot context', async () => {
    status = { ...LIVE };
    live = snapshot({ direction: 'Short', trend_filter: 'StructuralDown', volatility_regime: 'High', quality: 2, leading_pts: 2 });
    mount();
    await screen.findByText('StructuralDown');
    expect(screen.getByText('No Position')).toBeTruthy();
    const pnl = screen.getByTestId('total-pnl');
    expect(within(pnl).getByText('$-5.00').className).toContain('text-destructive');
    expect(within(screen.getByTestId('equity')).getByText('$1000.50').className).toContain('text-primary');
    const context = screen.getByTestId('market-context');
    expect(within(context).getByText('Short').className).toContain('text-destructive');
    expect(within(context).getByText('High')).toBeTruthy();
    expect(within(context).getByText('$3012.3')).toBeTruthy();
    expect(within(context).getAllByText('2')).toHaveLength(2);
    expect(within(context).queryByText('Engine stopped')).toBeNull();
  });

  it('shows "—" for unknown totals, a zero equity and a missing price', async () => {
    backend.handlers.get_stats = () => {
      throw 'query error: database is locked';
    };
    status = { ...LIVE };
    live = snapshot({ equity: 0, last_price: null, position_state: 'open', position_direction: 'Long', favorable_bps: null });
    mount();
    await screen.findByText('LONG');
    expect(within(screen.getByTestId('total-pnl')).getByText('—')).toBeTruthy();
    expect(within(screen.getByTestId('equity')).getByText('—')).toBeTruthy();
    expect(screen.queryByTestId('favorable-bps')).toBeNull();
    // No last price: the mid price of the engine's coin.
    act(() => backend.emit('market-prices', { ETH: 2999.96 }));
    await within(screen.getByTestId('market-context')).findByText('$3000.0');
  });
});

describe('StatsStrip', () => {
  const tiles = () =>
    Array.from(screen.getByTestId('stats-strip').children).map((t) => [t.children[0]!.textContent, t.children[1]!.textContent]);

  it('formats the statistics', async () => {
    mount();
    await waitFor(() => expect(tiles()[0]).toEqual(['Trades', '4']));
    expect(tiles()).toEqual([
      ['Trades', '4'],
      ['Win Rate', '50.0%'],
      ['Profit Factor', '1.72'],
      ['Avg Win', '$12.50'],
      ['Avg Loss', '$-7.25'],
    ]);
  });

  it('shows every tile for an infinite profit factor (null)', async () => {
    backend.handlers.get_stats = () => ({ ...STATS, win_rate: 1, profit_factor: null, avg_loss: 0, total_pnl: 25 });
    mount();
    await waitFor(() => expect(tiles()[0]).toEqual(['Trades', '4']));
    expect(tiles()).toEqual([
      ['Trades', '4'],
      ['Win Rate', '100.0%'],
      ['Profit Factor', '—'],
      ['Avg Win', '$12.50'],
      ['Avg Loss', '$0.00'],
    ]);
    expect(within(screen.getByTestId('total-pnl')).getByText('+$25.00').className).toContain('text-success');
  });

  it('shows five "—" tiles before the stats arrive', async () => {
    const answer = deferred();
    backend.handlers.get_stats = () => answer.promise;
    mount();
    expect(tiles()).toEqual(Array.from({ length: 5 }, () => ['—', '—']));
    await act(async () => answer.resolve(STATS));
    await waitFor(() => expect(tiles()[1]).toEqual(['Win Rate', '50.0%']));
  });
});

describe('IndicatorTiles', () => {
  it('shows the momentum and flow groups with fixed decimals, a null value as "—"', async () => {
    status = { ...LIVE };
    live = snapshot({ wfi: null });
    mount();
    await screen.findByTestId('indicator-tiles');
    const tile = (label: string) => document.querySelector(`[data-tile="${label}"]`)!.children[1]!.textContent;
    expect(['RSI 1m', 'RSI 5m', 'RSI 15m', 'RSI 30m'].map(tile)).toEqual(['55.0', '48.3', '61.5', '40.0']);
    expect(['VPIN', 'OBI', 'CDM', 'Flow', 'WFI', 'SM'].map(tile)).toEqual(['0.412', '-0.071', '1.200', '0.550', '—', '-0.250']);
    const momentum = document.querySelector('[data-group="Momentum"]')!;
    expect(momentum.children[1]!.className).toContain('grid-cols-4');
    expect(document.querySelector('[data-group="Flow"]')!.children[1]!.className).toContain('grid-cols-3');
  });
});

describe('TradesTable', () => {
  it('shows "No trades yet." for an empty list', async () => {
    mount();
    const cell = await screen.findByText('No trades yet.');
    expect(cell.getAttribute('colspan')).toBe('6');
  });

  it('shows the trades in the order received', async () => {
    backend.handlers.get_trade_log = () => [
      trade(),
      trade({ direction: 'short', pnl: -3.456, exit_reason: 'stop_loss', entry_time: trade().entry_time - 60_000_000 }),
      trade({ pnl: 0, exit_reason: 'trailing_stop' }),
    ];
    mount();
    await screen.findByText('stop_loss');
    const rows = Array.from(screen.getByTestId('trades-table').querySelectorAll('tbody tr'));
    const text = rows.map((r) => Array.from(r.children).map((c) => c.textContent));
    const time = new Date(trade().entry_time / 1000).toLocaleTimeString();
    expect(text[0]).toEqual([time, 'LONG', '97250.0', '97310.1', '+0.60', 'take_profit']);
    expect(text[1]!.slice(1)).toEqual(['SHORT', '97250.0', '97310.1', '-3.46', 'stop_loss']);
    expect(text[2]![4]).toBe('+0.00');
    expect(rows.every((r) => r.className.includes('zebra-row'))).toBe(true);
    expect(rows[0]!.children[1]!.className).toContain('text-success');
    expect(rows[1]!.children[1]!.className).toContain('text-destructive');
    expect(rows[1]!.children[4]!.className).toContain('text-destructive');
    expect(rows[2]!.children[4]!.className).toContain('text-success');
  });
});

describe('useEngineStream', () => {
  it('polls every second, keeps the last snapshot through null answers and failures', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    status = { ...LIVE };
    live = snapshot({ vpin: 0.1 });
    mount();
    const vpin = () => document.querySelector('[data-tile="VPIN"]')?.children[1]?.textContent;
    await waitFor(() => expect(vpin()).toBe('0.100'));
    live = snapshot({ vpin: 0.2 });
    await waitFor(() => expect(vpin()).toBe('0.200'));
    live = null;
    backend.handlers.get_live_snapshot = () => {
      throw 'engine slot busy';
    };
    const polls = callsOf('get_live_snapshot').length;
    await waitFor(() => expect(callsOf('get_live_snapshot').length).toBeGreaterThan(polls + 1));
    expect(vpin()).toBe('0.200');
    expect(warn).toHaveBeenCalledWith('[useEngineStream] invoke failed:', 'engine slot busy');
  });

  it('issues a new call every second while earlier ones are pending', async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    backend.handlers.get_live_snapshot = () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    };
    mount();
    await waitFor(() => expect(answers.length).toBeGreaterThanOrEqual(3), { timeout: 5000 });
    // The answers apply in arrival order: the later one arrives first, the earlier one last.
    await act(async () => answers[1]!.resolve(snapshot({ cdm: 2 })));
    await act(async () => answers[0]!.resolve(snapshot({ cdm: 1 })));
    await waitFor(() => expect(document.querySelector('[data-tile="CDM"]')!.children[1]!.textContent).toBe('1.000'));
  });
});

describe('EngineControls', () => {
  it('starts the engine with the market and leverage and fetches the status again at once', async () => {
    mount();
    await screen.findByText('Start Engine');
    await waitFor(() => expect(screen.getByTestId('market-button').textContent).toContain('40x max'));
    fireEvent.change(screen.getByLabelText('Leverage'), { target: { value: '7' } });
    expect(screen.getByTestId('stop-bps').textContent).toBe('142.9 bps');
    expect(screen.getByTestId('tp-bps').textContent).toBe('457.1 bps');
    const starting = deferred();
    backend.handlers.start_bot = () => starting.promise;
    fireEvent.click(screen.getByText('Start Engine'));
    const button = await screen.findByText('Starting...');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(callsOf('start_bot')[0]!.args).toEqual({ coin: 'BTC', maxLeverage: 7 });
    const polls = callsOf('get_status').length;
    status = { ...LIVE, coin: 'BTC' };
    await act(async () => starting.resolve(null));
    await screen.findByText('Stop Engine');
    expect(callsOf('get_status').length).toBe(polls + 1);
    expect(screen.getByTestId('status-chip').textContent).toBe('Live');
  });

  it.each([
    ['invalid leverage: 250 (must be 1-200)'],
    ['no wallet configured: no master wallet address stored'],
    ['failed to start engine: exchange unreachable'],
  ])('shows the back end\'s refusal "%s" unchanged', async (refusal) => {
    backend.handlers.start_bot = () => {
      throw refusal;
    };
    mount();
    fireEvent.click(await screen.findByText('Start Engine'));
    const shown = await screen.findByTestId('engine-error');
    expect(shown.textContent).toBe(refusal);
    expect(shown.className).toContain('text-destructive');
    expect(screen.getByText('Start Engine')).toBeTruthy();
    expect(screen.getByTestId('status-chip').textContent).toBe('Stopped');
  });

  it('stops the engine; a refused stop shows its text', async () => {
    status = { ...LIVE };
    mount();
    const stopping = deferred();
    backend.handlers.stop_bot = () => stopping.promise;
    fireEvent.click(await screen.findByText('Stop Engine'));
    expect(((await screen.findByText('Stopping...')) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => stopping.reject('engine is not running'));
    expect((await screen.findByTestId('engine-error')).textContent).toBe('engine is not running');
    expect(screen.getByText('Stop Engine')).toBeTruthy();
  });

  it('switches signal-only to the negation of the status and keeps an earlier error', async () => {
    status = { ...LIVE };
    backend.handlers.stop_bot = () => {
      throw 'engine channel closed';
    };
    backend.handlers.set_signal_only = ({ enabled }) => {
      status = { ...status, signal_only: enabled as boolean };
      return null;
    };
    mount();
    fireEvent.click(await screen.findByText('Stop Engine'));
    await screen.findByText('engine channel closed');
    const off = screen.getByText('Signal Only: OFF');
    expect(off.className).toContain('bg-surface-container-high');
    fireEvent.click(off);
    const on = await screen.findByText('Signal Only: ON');
    expect(on.className).toContain('text-warning');
    expect(screen.getByTestId('status-chip').textContent).toBe('Signal Only');
    expect(screen.getByText('engine channel closed')).toBeTruthy();
    fireEvent.click(on);
    await screen.findByText('Signal Only: OFF');
    expect(callsOf('set_signal_only').map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);
    backend.handlers.set_signal_only = () => {
      throw 'engine is not running';
    };
    fireEvent.click(screen.getByText('Signal Only: OFF'));
    await screen.findByText('engine is not running');
  });

  it('reads the main dex market list once: delisted left out, sorted, the coin\'s maximum on the slider', async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('leverage-max').textContent).toBe('40x'));
    expect(exchange.info().map((r) => r.body)).toEqual([{ type: 'meta' }]);
    expect(exchange.info()[0]!.url).toBe('https://api.hyperliquid.xyz/info');
    expect(screen.getByLabelText('Leverage').getAttribute('max')).toBe('40');
    expect(screen.getByText('1x')).toBeTruthy();
  });

  it('keeps usable controls with 50x when the market list fails with 503', async () => {
    exchange.handlers.meta = () => [503, { error: 'unavailable' }];
    mount();
    const shown = await screen.findByTestId('engine-error');
    expect(shown.textContent).toBe('Failed to load markets: Error: Hyperliquid meta request failed: 503');
    expect(screen.getByTestId('market-button').textContent).toContain('50x max');
    expect(screen.getByLabelText('Leverage').getAttribute('max')).toBe('50');
    // A start clears the old error.
    backend.handlers.start_bot = () => null;
    fireEvent.click(screen.getByText('Start Engine'));
    await waitFor(() => expect(screen.queryByTestId('engine-error')).toBeNull());
  });
});
