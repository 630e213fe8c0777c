// The market list loader against a scripted exchange (dex order, failures of the main requests
// and of a named dex, delisted and context-less entries, unreadable numbers) and the formatters.
import { afterEach, describe, expect, it } from 'vitest';
import { scriptedExchange } from '../test/exchange';
import { fetchAllMarkets } from './fetchAllMarkets';
import { formatCompactUsd, formatPrice } from './priceFormat';
import { toMarketRows } from './toMarketRows';

let exchange: ReturnType<typeof scriptedExchange> | null = null;
afterEach(() => exchange?.stop());

const universe = (...names: string[]) => ({ universe: names.map((name) => ({ name, szDecimals: 2, maxLeverage: 10 })) });
const ctx = (midPx: string) => ({ midPx, prevDayPx: '100', funding: '0.0000125', dayNtlVlm: '1000', openInterest: '2' });

describe('fetchAllMarkets', () => {
  it('lists the main dex first, then each named dex in the dex list order, skipping a failed dex', async () => {
    exchange = scriptedExchange({
      perpDexs: () => [null, { name: 'xyz' }, { name: 'down' }, { name: 'abc' }],
      metaAndAssetCtxs: (body) => {
        if (body.dex === undefined) return [universe('BTC', 'ETH'), [ctx('110'), ctx('90')]];
        if (body.dex === 'down') return [503, { error: 'busy' }];
        if (body.dex === 'abc') return [universe('abc:GOLD'), [ctx('5')]];
        return [universe('xyz:TSLA'), [ctx('300')]];
      },
    });
    const rows = await fetchAllMarkets();
    expect(rows.map((r) => r.name)).toEqual(['BTC', 'ETH', 'xyz:TSLA', 'abc:GOLD']);
    expect(exchange.info().map((r) => r.body)).toEqual([
      { type: 'perpDexs' },
      { type: 'metaAndAssetCtxs' },
      { type: 'metaAndAssetCtxs', dex: 'xyz' },
      { type: 'metaAndAssetCtxs', dex: 'down' },
      { type: 'metaAndAssetCtxs', dex: 'abc' },
    ]);
    expect(rows[0]).toMatchObject({ midPx: 110, prevDayPx: 100, change24h: 10, funding: 0.0000125, volume24h: 1000, openInterest: 2 });
  });

  const failures: { name: string; perpDexs: unknown; main: unknown; message: string }[] = [
    { name: 'dex list refused', perpDexs: [500, {}], main: [universe(), []], message: 'Hyperliquid request failed: 500' },
    { name: 'main dex refused', perpDexs: [null], main: [429, {}], message: 'Hyperliquid request failed: 429' },
  ];
  it.each(failures)('fails the whole load when the $name', async ({ perpDexs, main, message }) => {
    exchange = scriptedExchange({ perpDexs: () => perpDexs, metaAndAssetCtxs: () => main });
    await expect(fetchAllMarkets()).rejects.toThrow(message);
  });

  it('skips a named dex whose answer lacks its lists instead of failing the load', async () => {
    exchange = scriptedExchange({
      perpDexs: () => [null, { name: 'odd' }],
      metaAndAssetCtxs: (body) => (body.dex === 'odd' ? { nope: true } : [universe('BTC'), [ctx('1')]]),
    });
    expect((await fetchAllMarkets()).map((r) => r.name)).toEqual(['BTC']);
  });
});

describe('toMarketRows', () => {
  it('drops delisted and context-less entries and reads unreadable numbers as 0', () => {
    const rows = toMarketRows([
      {
        universe: [
          { name: 'A', szDecimals: 1, maxLeverage: 3 },
          { name: 'GONE', szDecimals: 1, maxLeverage: 3, isDelisted: true },
          { name: 'B', szDecimals: 0, maxLeverage: 5 },
          { name: 'NOCTX', szDecimals: 0, maxLeverage: 5 },
        ],
      },
      [{ midPx: null, prevDayPx: '0', funding: 'x' }, ctx('1'), { midPx: '7', prevDayPx: 'bad', dayNtlVlm: '', openInterest: '1e3' }],
    ]);
    expect(rows).toEqual([
      { name: 'A', maxLeverage: 3, szDecimals: 1, midPx: 0, prevDayPx: 0, change24h: 0, funding: 0, volume24h: 0, openInterest: 0 },
      { name: 'B', maxLeverage: 5, szDecimals: 0, midPx: 7, prevDayPx: 0, change24h: 0, funding: 0, volume24h: 0, openInterest: 1000 },
    ]);
  });
});

describe('formatters', () => {
  const prices: [number, string][] = [
    [0, '0.00000000'],
    [-3, '-3.00000000'],
    [0.00009, '0.00009000'],
    [0.0001, '0.000100'],
    [0.001234, '0.001234'],
    [0.5, '0.5000'],
    [3.14159, '3.14'],
    [99.999, '100.00'],
    [100, '100.0'],
    [1234.56, '1,234.6'],
    [97250.6, '97,251'],
  ];
  it.each(prices)('formatPrice(%s) is %s', (x, text) => expect(formatPrice(x)).toBe(text));

  const usd: [number, string][] = [
    [1_500_000_000, '$1.50B'],
    [2_345_678, '$2.35M'],
    [1000, '$1.0K'],
    [999_999, '$1000.0K'],
    [999.5, '$1000'],
    [0, '$0'],
  ];
  it.each(usd)('formatCompactUsd(%s) is %s', (x, text) => expect(formatCompactUsd(x)).toBe(text));
});
