// fetchPerpMeta: one POST of {"type":"meta"}; delisted markets left out, the rest sorted by name.
import { afterEach, describe, expect, it } from 'vitest';
import { scriptedExchange } from '../test/exchange';
import { fetchPerpMeta } from './perpMeta';

let exchange: ReturnType<typeof scriptedExchange>;
afterEach(() => exchange.stop());

describe('fetchPerpMeta', () => {
  it('lists the listed markets by name', async () => {
    exchange = scriptedExchange({
      meta: () => ({
        universe: [
          { name: 'SOL', maxLeverage: 20 },
          { name: 'BTC', maxLeverage: 40, isDelisted: false },
          { name: 'OLD', maxLeverage: 3, isDelisted: true },
          { name: 'ETH', maxLeverage: 25 },
        ],
      }),
    });
    expect((await fetchPerpMeta()).map((m) => [m.name, m.maxLeverage])).toEqual([
      ['BTC', 40],
      ['ETH', 25],
      ['SOL', 20],
    ]);
    expect(exchange.requests).toEqual([{ url: 'https://api.hyperliquid.xyz/info', body: { type: 'meta' } }]);
  });

  it('fails with the status of an unsuccessful answer', async () => {
    exchange = scriptedExchange({ meta: () => [503, {}] });
    await expect(fetchPerpMeta()).rejects.toThrow('Hyperliquid meta request failed: 503');
  });
});
