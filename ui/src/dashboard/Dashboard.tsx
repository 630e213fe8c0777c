// The main screen after onboarding: header with the engine's status chip and the account badge;
// below it the engine controls (at the top while stopped), the position panel, the statistics,
// the chart of the engine's coin ("BTC" while stopped), the indicator tiles (with the controls
// below them while running) and the recent trades. Everything comes from the back end: three
// polled queries, the live snapshot stream and the mid-price event.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { invoke } from '../lib/bridge';
import { CandleChart } from '../chart/CandleChart';
import { AccountBadge } from './AccountBadge';
import { EngineControls } from './EngineControls';
import { IndicatorTiles } from './IndicatorTiles';
import { PositionPanel } from './PositionPanel';
import { StatsStrip } from './StatsStrip';
import { StatusChip } from './StatusChip';
import { TradesTable } from './TradesTable';
import type { BotStatus, TradeRecord, TradeStats } from './types';
import { useEngineStream } from './useEngineStream';
import { useMarketPrices } from './useMarketPrices';

export const STATUS_POLL_MS = 2000;
export const STATS_POLL_MS = 10_000;
export const TRADES_POLL_MS = 5000;
export const TRADE_LOG_LIMIT = 50;

export function Dashboard() {
  const queries = useQueryClient();
  const status = useQuery({
    queryKey: ['bot-status'],
    queryFn: () => invoke<BotStatus>('get_status'),
    refetchInterval: STATUS_POLL_MS,
  }).data;
  const stats = useQuery({
    queryKey: ['stats'],
    queryFn: () => invoke<TradeStats>('get_stats'),
    refetchInterval: STATS_POLL_MS,
  }).data;
  const trades = useQuery({
    queryKey: ['trades'],
    queryFn: () => invoke<TradeRecord[]>('get_trade_log', { limit: TRADE_LOG_LIMIT }),
    refetchInterval: TRADES_POLL_MS,
  }).data;
  const snapshot = useEngineStream();
  const prices = useMarketPrices();

  const onStatusChange = useCallback(() => void queries.invalidateQueries({ queryKey: ['bot-status'] }), [queries]);

  const running = status?.running ?? false;
  const chartCoin = typeof status?.coin === 'string' && status.coin !== '' ? status.coin : 'BTC';
  const midPrice = prices?.[chartCoin];
  const controls = <EngineControls status={status ?? null} onStatusChange={onStatusChange} />;

  return (
    <div data-testid="dashboard" data-running={running} className="flex h-screen flex-col bg-background">
      <header className="flex items-center justify-between border-b border-outline-variant bg-surface px-4 py-2.5">
        <div className="flex items-center gap-3">
          <img src="/logo.png" alt="Velmora" width={28} height={28} className="h-7 w-7" />
          <h1 className="font-display text-lg font-bold">Velmora</h1>
          <StatusChip running={running} signalOnly={status?.signal_only ?? false} />
          {running && <span className="font-mono text-xs text-muted-foreground" data-testid="engine-coin">{status?.coin}</span>}
        </div>
        <AccountBadge />
      </header>
      <main className="flex flex-1 flex-col gap-4 overflow-y-auto p-4">
        {!running && controls}
        <PositionPanel
          snapshot={snapshot}
          stats={stats ?? null}
          midPrice={typeof midPrice === 'number' ? midPrice : null}
        />
        <StatsStrip stats={stats ?? null} />
        <div data-testid="chart-slot" data-coin={chartCoin}>
          <CandleChart coin={chartCoin} />
        </div>
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <div className="flex flex-col gap-4">
            <IndicatorTiles snapshot={snapshot} />
            {running && controls}
          </div>
          <div className="flex flex-col gap-2">
            <div className="text-[10px] font-semibold uppercase tracking-widest text-muted-foreground">Recent Trades</div>
            <TradesTable trades={Array.isArray(trades) ? trades : []} />
          </div>
        </div>
      </main>
    </div>
  );
}
