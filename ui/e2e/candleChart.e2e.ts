// The candle chart in a real browser against a scripted back end: the default preset and each of
// the eight presets' requests, both panes drawn (read back from the canvas pixels), the indicator
// lines removed when their history empties, the candle count, a failed poll that keeps the last
// result, and a month of 1-hour candles with the most indicator rows the back end answers, one
// point drawn per row (time per draw recorded).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CandleDto, IndicatorPoint } from '../src/chart/chartOption';
import { chartPalette } from '../src/chart/chartSettings';
import { STATS, STOPPED } from '../src/dashboard/fixtures';
import { scriptedBackend, type BrowserBackend } from './support/backend';
import { openPage, type PageSession } from './support/browser';
import { FakeChain } from './support/chain';
import { FakeExchange } from './support/exchange';
import { SHOTS, closeChecked, until, usePageServer } from './support/suite';
import { TestWallet } from './support/wallet';

const AGENT = '0x2222222222222222222222222222222222222222';
const PRESETS = [
  ['1m', 4],
  ['5m', 12],
  ['15m', 24],
  ['30m', 48],
  ['1h', 72],
  ['4h', 168],
  ['8h', 336],
  ['1d', 720],
] as const;
const HOUR_MS = 3_600_000;

// `count` candles of `stepMs`, alternately rising and falling, ending now.
function candles(count: number, stepMs = HOUR_MS): CandleDto[] {
  const start = Date.now() - count * stepMs;
  return Array.from({ length: count }, (_, i) => {
    const base = 97_000 + 400 * Math.sin(i / 7);
    const up = i % 2 === 0;
    const open = up ? base - 60 : base + 60;
    const close = up ? base + 60 : base - 60;
    return { time: start + i * stepMs, open, high: base + 120, low: base - 120, close, volume: 10 + (i % 13) };
  });
}

function points(count: number, spanMs: number): IndicatorPoint[] {
  const start = Date.now() - spanMs;
  return Array.from({ length: count }, (_, i) => ({
    ts: (start + Math.floor((i * spanMs) / count)) * 1000 + 456,
    cdm_momentum: Math.sin(i / 5),
    vpin_rolling: 0.5 + 0.3 * Math.cos(i / 9),
    flow_imb_1m: Math.sin(i / 3) * 0.8,
    obi_weighted_imbalance: Math.cos(i / 4) * 0.6,
  }));
}

const server = usePageServer();
let session: PageSession;
let backend: BrowserBackend;

beforeEach(async () => {
  session = await openPage();
  backend = await scriptedBackend(session.page, {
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
  const exchange = new FakeExchange({
    userRole: () => ({ role: 'agent', data: { user: wallet.address.toLowerCase() } }),
    clearinghouseState: () => ({ marginSummary: { accountValue: '1000.5' }, assetPositions: [] }),
    spotClearinghouseState: () => ({ balances: [] }),
    meta: () => ({ universe: [{ name: 'BTC', szDecimals: 5, maxLeverage: 40 }] }),
  });
  await wallet.inject(session.page);
  await chain.route(session.page);
  await exchange.route(session.page);
});

afterEach(() => closeChecked(session));

const page = () => session.page;
const calls = (cmd: string) => backend.calls.filter((c) => c.cmd === cmd);
const count = () => page().getByTestId('candle-count').innerText();
const presetButton = (i: number) => page().locator('[data-testid=candle-chart] button').nth(i);
const openDashboard = async () => {
  await page().goto(server.url);
  await page().getByRole('button', { name: 'Get Started' }).click();
  await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
  await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
  await page().getByTestId('candle-chart').waitFor();
  await page().mouse.move(0, 0);
};

// Pixels of the chart's canvas near a colour, counted in the price pane (below its title, above
// the indicator titles) and in the indicator pane (below its titles, above the zoom slider).
const COLOURS = { bullish: [0, 255, 156], bearish: [255, 113, 108], cdm: [255, 184, 77] } as const;
type PaneCounts = Record<keyof typeof COLOURS, { price: number; indicators: number }>;
const paneCounts = () =>
  page().evaluate((colours) => {
    const canvas = document.querySelector('[data-testid=chart-area] canvas') as HTMLCanvasElement;
    const { width, height } = canvas;
    const data = canvas.getContext('2d')!.getImageData(0, 0, width, height).data;
    const out: Record<string, { price: number; indicators: number }> = {};
    for (const [name, [r, g, b]] of Object.entries(colours)) {
      let price = 0;
      let indicators = 0;
      for (let y = 0; y < height; y++) {
        const f = y / height;
        const pane = f > 0.08 && f < 0.62 ? 'price' : f > 0.68 && f < 0.92 ? 'indicators' : null;
        if (!pane) continue;
        for (let x = 0; x < width; x++) {
          const o = (y * width + x) * 4;
          if (Math.abs(data[o]! - r) + Math.abs(data[o + 1]! - g) + Math.abs(data[o + 2]! - b) < 30) {
            if (pane === 'price') price++;
            else indicators++;
          }
        }
      }
      out[name] = { price, indicators };
    }
    return out;
  }, COLOURS) as Promise<PaneCounts>;

// The strip below the indicator pane, read from the canvas: the rows that hold the time axis
// labels' glyphs, the first row of the zoom slider (the first row whose pixels across the plot
// width nearly all differ from the frame), and for comparison the height of the tallest value
// label at the indicator pane's left (the same 10 px labels, never covered by anything).
const labelStrip = () =>
  page().evaluate(() => {
    const canvas = document.querySelector('[data-testid=chart-area] canvas') as HTMLCanvasElement;
    const { width, height } = canvas;
    const data = canvas.getContext('2d')!.getImageData(0, 0, width, height).data;
    // The canvas is transparent where nothing is drawn: each pixel as seen over the frame's surface.
    const surface = getComputedStyle(document.querySelector('[data-testid=candle-chart]')!).backgroundColor.match(/\d+/g)!.map(Number);
    const at = (x: number, y: number) => {
      const o = (y * width + x) * 4;
      const a = data[o + 3]! / 255;
      return [0, 1, 2].map((i) => data[o + i]! * a + surface[i]! * (1 - a));
    };
    const frame = at(3, height - 1);
    const differs = (p: number[]) => Math.abs(p[0]! - frame[0]!) + Math.abs(p[1]! - frame[1]!) + Math.abs(p[2]! - frame[2]!) > 12;
    // Label text: a grey at least half way from the frame to the labels' colour (#8a9bae).
    const glyph = (p: number[]) => p[0]! > 80 && p[1]! > 90 && p[2]! > 100 && Math.abs(p[0]! - p[2]!) < 60;
    const rowHas = (y: number, x0: number, x1: number, test: (p: number[]) => boolean) => {
      let n = 0;
      for (let x = x0; x < x1; x++) if (test(at(x, y))) n++;
      return n;
    };
    const axisY = Math.round(height * 0.92);
    let sliderTop = height;
    for (let y = axisY + 1; y < height; y++) {
      if (rowHas(y, 80, width - 40, differs) > 0.9 * (width - 120)) {
        sliderTop = y;
        break;
      }
    }
    const labelRows: number[] = [];
    for (let y = axisY + 1; y < sliderTop; y++) if (rowHas(y, 60, width - 20, glyph) > 0) labelRows.push(y);
    // The value labels of the indicator pane: runs of glyph rows left of the plot, above the time
    // axis (a time label at the plot's left edge reaches into this column).
    let tallest = 0;
    let run = 0;
    for (let y = Math.round(height * 0.666); y <= axisY; y++) {
      run = rowHas(y, 0, 56, glyph) > 0 ? run + 1 : 0;
      tallest = Math.max(tallest, run);
    }
    return { sliderTop, labelRows, valueLabelHeight: tallest };
  });

describe('candle chart in the browser', () => {
  it('starts on the 1m preset for BTC and requests each preset\'s interval and hours', async () => {
    await openDashboard();
    await until(() => calls('get_candle_history').length > 0 && calls('get_indicator_history').length > 0, 'the first queries');
    expect(calls('get_candle_history')[0]!.args).toEqual({ coin: 'BTC', interval: '1m', lookbackHours: 4 });
    expect(calls('get_indicator_history')[0]!.args).toEqual({ hours: 4 });
    expect(await count()).toBe('—');
    expect(await presetButton(0).getAttribute('aria-pressed')).toBe('true');
    for (let i = PRESETS.length - 1; i >= 0; i--) {
      const [interval, hours] = PRESETS[i]!;
      await presetButton(i).click();
      expect(await presetButton(i).getAttribute('aria-pressed')).toBe('true');
      expect(await presetButton(i).textContent()).toBe(['1m', '5m', '15m', '30m', '1H', '4H', '8H', '1D'][i]);
      await until(
        () =>
          calls('get_candle_history').some((c) => c.args.interval === interval && c.args.lookbackHours === hours) &&
          calls('get_indicator_history').some((c) => c.args.hours === hours),
        `the ${interval} queries`,
      );
    }
    const last = calls('get_candle_history').at(-1)!.args;
    expect(last).toEqual({ coin: 'BTC', interval: '1m', lookbackHours: 4 });
  });

  it('draws candles and volume on top and the indicator lines below, and keeps the last result through a failed poll', async () => {
    let series = candles(120, 60_000);
    let history = points(240, 4 * HOUR_MS);
    backend.handlers.get_candle_history = () => series;
    backend.handlers.get_indicator_history = () => history;
    await openDashboard();
    await until(async () => (await count()) === '120 candles', 'the candle count');
    await until(async () => (await paneCounts()).cdm.indicators > 50, 'the indicator lines');
    const drawn = await paneCounts();
    expect(drawn.bullish.price).toBeGreaterThan(500);
    expect(drawn.bearish.price).toBeGreaterThan(500);
    expect(drawn.cdm.price).toBe(0);
    await page().getByTestId('candle-chart').screenshot({ path: join(SHOTS, 'candle-chart.png') });

    // One candle reads "1 candles"; an empty indicator history removes the lines.
    series = series.slice(0, 1);
    history = [];
    await until(async () => (await count()) === '1 candles', 'one candle', 30_000);
    await until(async () => (await paneCounts()).cdm.indicators === 0, 'the lines to go', 30_000);

    // Failures are not shown: the panes and the count keep the last result.
    backend.handlers.get_candle_history = () => {
      throw 'failed to fetch candles: connection refused';
    };
    backend.handlers.get_indicator_history = () => {
      throw 'query error: database is locked';
    };
    const failedFrom = calls('get_candle_history').length;
    await until(() => calls('get_candle_history').length > failedFrom + 1, 'two failed polls', 60_000);
    expect(await count()).toBe('1 candles');
    expect(await page().getByText('failed to fetch candles', { exact: false }).count()).toBe(0);
    expect(await page().getByText('query error', { exact: false }).count()).toBe(0);
  });

  it('keeps the time axis labels whole above the zoom slider', async () => {
    backend.handlers.get_candle_history = () => candles(120, 60_000);
    backend.handlers.get_indicator_history = () => points(240, 4 * HOUR_MS);
    await openDashboard();
    await until(async () => (await paneCounts()).cdm.indicators > 50, 'the indicator lines');
    const strip = await labelStrip();
    expect(strip.sliderTop, 'the slider found').toBeLessThan(await page().evaluate(() => document.querySelector('[data-testid=chart-area] canvas')!.clientHeight));
    expect(strip.valueLabelHeight, 'the value labels found').toBeGreaterThan(5);
    const [first, last] = [strip.labelRows[0]!, strip.labelRows.at(-1)!];
    expect(strip.labelRows.length, 'time labels found').toBeGreaterThan(0);
    // Whole: as tall as the value labels; readable: a clear row between them and the slider.
    expect(last - first + 1, JSON.stringify(strip)).toBeGreaterThanOrEqual(strip.valueLabelHeight);
    expect(strip.sliderTop - last, JSON.stringify(strip)).toBeGreaterThanOrEqual(2);
    await page().getByTestId('candle-chart').screenshot({ path: join(SHOTS, 'candle-chart-axis.png') });
  });

  it('draws 30 days of 1-hour candles and one indicator point per answered row (time per draw recorded)', async () => {
    // Every line segment the page strokes, counted per stroke of the CDM colour: the CDM line of
    // a history zigzags, so no segment is short enough for the drawing to skip it, and a line
    // drawn through every answered row has one segment fewer than the rows.
    await page().addInitScript((cdm) => {
      const proto = CanvasRenderingContext2D.prototype;
      const { beginPath, lineTo, stroke } = proto;
      const strokes: number[] = [];
      let segments = 0;
      (window as unknown as { cdmStrokes: number[] }).cdmStrokes = strokes;
      proto.beginPath = function () {
        segments = 0;
        return beginPath.call(this);
      };
      proto.lineTo = function (x: number, y: number) {
        segments++;
        return lineTo.call(this, x, y);
      };
      proto.stroke = function (this: CanvasRenderingContext2D, ...args: [Path2D?]) {
        if (String(this.strokeStyle).toLowerCase() === cdm) strokes.push(segments);
        return (stroke as (...a: unknown[]) => void).apply(this, args);
      };
    }, chartPalette.cdm.toLowerCase());
    const month = candles(720);
    // The most rows the back end answers for any window.
    const answered = points(20_000, 720 * HOUR_MS).map((p, i) => ({ ...p, cdm_momentum: i % 2 === 0 ? 1 : -1 }));
    let poll = 0;
    backend.handlers.get_candle_history = () => month;
    // A slightly different history every poll, so each poll redraws.
    backend.handlers.get_indicator_history = () => {
      poll++;
      return answered.map((p, i) => (i === 0 ? { ...p, vpin_rolling: poll } : p));
    };
    await openDashboard();
    await presetButton(4).click();
    await until(async () => (await count()) === '720 candles', 'a month of candles');
    await until(async () => (await paneCounts()).cdm.indicators > 50, 'the indicator lines');
    const longestCdmStroke = () =>
      page().evaluate(() => Math.max(0, ...(window as unknown as { cdmStrokes: number[] }).cdmStrokes));
    await until(async () => (await longestCdmStroke()) >= answered.length - 1, 'a CDM line through every answered row');
    await page().evaluate(() => performance.clearMeasures('candle-chart-draw'));
    await until(
      () => page().evaluate(() => performance.getEntriesByName('candle-chart-draw').length >= 3),
      'three redraws',
      60_000,
    );
    const draws = await page().evaluate(() => performance.getEntriesByName('candle-chart-draw').map((e) => e.duration));
    const sorted = [...draws].sort((a, b) => a - b);
    const report = { candles: 720, indicatorPoints: answered.length, drawsMs: draws, medianMs: sorted[Math.floor(sorted.length / 2)] };
    writeFileSync(join(SHOTS, 'candle-chart-draw.json'), JSON.stringify(report, null, 2));
    console.log('[candle chart draw]', JSON.stringify(report));
    const paint = await paneCounts();
    expect(paint.bullish.price + paint.bearish.price).toBeGreaterThan(500);
    expect(await longestCdmStroke()).toBe(answered.length - 1);
  });
});
