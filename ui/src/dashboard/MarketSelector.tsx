// The full-window market selector that the engine controls open: every perpetual market of every
// perpetual dex, read from the exchange when the overlay opens, with live mid prices from the back
// end's "market-prices" event, a search by name and a sort by any column. Picking a row hands its
// whole name (with a dex prefix when it has one) to onSelect; the close button and Escape call onClose.
import { Search, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { fetchAllMarkets } from '../markets/fetchAllMarkets';
import type { MarketRow } from '../markets/marketRow';
import { formatCompactUsd, formatPrice } from '../markets/priceFormat';
import { SortHeader, type SortDir } from '../markets/SortHeader';
import { useMarketPrices } from './useMarketPrices';

type SortKey = 'name' | 'midPx' | 'change24h' | 'funding' | 'volume24h' | 'openInterest';

const COLUMNS: { label: string; key: SortKey; align: 'left' | 'right' }[] = [
  { label: 'Symbol', key: 'name', align: 'left' },
  { label: 'Last Price', key: 'midPx', align: 'right' },
  { label: '24h Change', key: 'change24h', align: 'right' },
  { label: '8h Funding', key: 'funding', align: 'right' },
  { label: '24h Volume', key: 'volume24h', align: 'right' },
  { label: 'Open Interest', key: 'openInterest', align: 'right' },
];

function sortValue(row: MarketRow, key: SortKey): number | string {
  if (key === 'openInterest') return row.openInterest * row.midPx;
  return row[key];
}

function signed(value: number, decimals: number): string {
  return `${value >= 0 ? '+' : ''}${value.toFixed(decimals)}%`;
}

const NUMBER_CELL = 'px-3 py-2 text-right font-mono tabular-nums';

export function MarketSelector({
  selected,
  onSelect,
  onClose,
}: {
  selected: string;
  onSelect: (name: string) => void;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<MarketRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [sortKey, setSortKey] = useState<SortKey>('volume24h');
  const [sortDir, setSortDir] = useState<SortDir>('desc');
  const prices = useMarketPrices();
  const searchInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    fetchAllMarkets().then(
      (list) => {
        if (!live) return;
        setRows(list);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!live) return;
        setError(String(failure));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => searchInput.current?.focus(), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  // Live prices stay out of this on purpose: the order holds still while prices move.
  const kept = useMemo(() => {
    const needle = search.toLowerCase();
    const list = search === '' ? [...rows] : rows.filter((r) => r.name.toLowerCase().includes(needle));
    const sign = sortDir === 'asc' ? 1 : -1;
    return list.sort((a, b) => {
      const x = sortValue(a, sortKey);
      const y = sortValue(b, sortKey);
      const order = typeof x === 'string' && typeof y === 'string' ? x.localeCompare(y) : Number(x) - Number(y);
      return sign * order;
    });
  }, [rows, search, sortKey, sortDir]);

  const onSort = (key: SortKey) => {
    if (key === sortKey) {
      setSortDir(sortDir === 'asc' ? 'desc' : 'asc');
    } else {
      setSortKey(key);
      setSortDir(key === 'name' ? 'asc' : 'desc');
    }
  };

  const livePrice = (row: MarketRow): number => {
    const value = prices?.[row.name];
    return typeof value === 'number' && Number.isFinite(value) ? value : row.midPx;
  };

  let body;
  if (loading) {
    body = <div className="py-12 text-center text-sm text-muted-foreground">Loading markets...</div>;
  } else if (error !== null) {
    body = (
      <div className="py-12 text-center text-sm text-destructive" data-testid="markets-error">
        {error}
      </div>
    );
  } else {
    body = (
      <table className="w-full text-sm">
        <thead className="sticky top-0 bg-surface-container-high">
          <tr>
            {COLUMNS.map((c) => (
              <SortHeader key={c.key} label={c.label} colKey={c.key} activeKey={sortKey} dir={sortDir} onSort={onSort} align={c.align} />
            ))}
          </tr>
        </thead>
        <tbody>
          {kept.length === 0 ? (
            <tr>
              <td colSpan={6} className="py-8 text-center text-muted-foreground">
                {search !== '' ? 'No markets match your search.' : 'No markets available.'}
              </td>
            </tr>
          ) : (
            kept.map((row) => {
              const colon = row.name.indexOf(':');
              const coinPart = colon >= 0 ? row.name.slice(colon + 1) : row.name;
              const dex = colon >= 0 ? row.name.slice(0, colon) : null;
              const price = livePrice(row);
              const eventPrice = prices?.[row.name];
              const change =
                row.prevDayPx > 0 && typeof eventPrice === 'number' && eventPrice !== 0
                  ? ((eventPrice - row.prevDayPx) / row.prevDayPx) * 100
                  : row.change24h;
              const funding = row.funding * 8 * 100;
              return (
                <tr
                  key={row.name}
                  data-testid="market-row"
                  data-name={row.name}
                  onClick={() => onSelect(row.name)}
                  className={`cursor-pointer hover:bg-surface-container-high ${
                    row.name === selected ? 'bg-primary/10' : 'zebra-row'
                  }`}
                >
                  <td className="px-3 py-2 text-left">
                    <span className="inline-flex items-center gap-2">
                      <span className="font-medium" data-testid="market-coin">{coinPart}</span>
                      <span className="bg-success/15 px-1 font-mono text-[9px] text-success">{`${row.maxLeverage}x`}</span>
                      {dex !== null && (
                        <span className="bg-secondary/15 px-1 font-mono text-[9px] uppercase text-secondary" data-testid="market-dex">
                          {dex}
                        </span>
                      )}
                    </span>
                  </td>
                  <td className={NUMBER_CELL} data-testid="market-price">{formatPrice(price)}</td>
                  <td className={`${NUMBER_CELL} ${change >= 0 ? 'text-success' : 'text-destructive'}`} data-testid="market-change">
                    {signed(change, 2)}
                  </td>
                  <td
                    className={`${NUMBER_CELL} text-xs ${funding >= 0 ? 'text-success' : 'text-destructive'}`}
                    data-testid="market-funding"
                  >
                    {signed(funding, 4)}
                  </td>
                  <td className={NUMBER_CELL} data-testid="market-volume">{formatCompactUsd(row.volume24h)}</td>
                  <td className={NUMBER_CELL} data-testid="market-oi">{formatCompactUsd(row.openInterest * price)}</td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    );
  }

  return (
    <div role="dialog" aria-label="Select Market" className="animate-in fixed inset-0 z-50 flex flex-col bg-background">
      <div className="flex items-center justify-between bg-surface-container px-4 py-3">
        <h2 className="font-display text-sm font-semibold uppercase">Select Market</h2>
        <button type="button" aria-label="Close market selector" onClick={onClose} className="text-muted-foreground hover:text-foreground">
          <X size={16} />
        </button>
      </div>
      <div className="bg-surface px-4 py-2">
        <div className="flex items-center gap-2 bg-surface-container px-3 py-2">
          <Search size={14} className="text-muted-foreground" />
          <input
            ref={searchInput}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search markets..."
            className="flex-1 bg-transparent text-sm outline-none"
          />
          {search !== '' && (
            <button type="button" aria-label="Clear search" onClick={() => setSearch('')} className="text-muted-foreground hover:text-foreground">
              <X size={12} />
            </button>
          )}
        </div>
      </div>
      <div className="flex-1 overflow-y-auto">{body}</div>
      <div className="bg-surface-container px-4 py-2 text-[10px] uppercase tracking-widest text-muted-foreground" data-testid="market-count">
        {`${kept.length} market${kept.length === 1 ? '' : 's'}`}
      </div>
    </div>
  );
}
