// The latest mid price of every market, from the back end's "market-prices" event; each event
// replaces the whole map. Null until the first event.
import { useEffect, useState } from 'react';
import { listen } from '../lib/bridge';
import type { PriceMap } from './types';

export function useMarketPrices(): PriceMap | null {
  const [prices, setPrices] = useState<PriceMap | null>(null);
  useEffect(
    () =>
      listen<PriceMap>('market-prices', (payload) => {
        if (payload !== null && typeof payload === 'object') setPrices(payload);
      }),
    [],
  );
  return prices;
}
