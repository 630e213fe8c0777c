// The dashboard's engine panel: while stopped, the market, the maximum leverage with the stop and
// take-profit distances it gives, and the start button; while running, stop and the signal-only
// switch. Each appearance is a fresh instance ("BTC", 40x). A failed command shows the back end's
// error text unchanged on the last line.
//
//   <EngineControls status={status} onStatusChange={refetchStatus} />
import { useEffect, useState } from 'react';
import { invoke } from '../lib/bridge';
import { fetchPerpMeta, type PerpMarket } from '../lib/perpMeta';
import { MarketSelector } from './MarketSelector';
import { riskPreview } from './riskPreview';
import type { BotStatus } from './types';

export const DEFAULT_COIN = 'BTC';
export const DEFAULT_LEVERAGE = 40;
// The cap for a market that the main dex's list does not hold (or before it has loaded).
export const FALLBACK_MAX_LEVERAGE = 50;

const label = 'text-[10px] uppercase tracking-widest text-muted-foreground';

export function EngineControls({ status, onStatusChange }: { status: BotStatus | null; onStatusChange: () => void }) {
  const [markets, setMarkets] = useState<PerpMarket[]>([]);
  const [coin, setCoin] = useState(DEFAULT_COIN);
  const [selectorOpen, setSelectorOpen] = useState(false);
  const [leverage, setLeverage] = useState(DEFAULT_LEVERAGE);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    fetchPerpMeta().then(
      (list) => live && setMarkets(list),
      (failure: unknown) => live && setError(`Failed to load markets: ${String(failure)}`),
    );
    return () => {
      live = false;
    };
  }, []);

  const running = status?.running ?? false;
  const maxLeverage = markets.find((m) => m.name === coin)?.maxLeverage ?? FALLBACK_MAX_LEVERAGE;
  const { stopBps, tpBps } = riskPreview(leverage);

  const choose = (name: string) => {
    setCoin(name);
    setSelectorOpen(false);
    const market = markets.find((m) => m.name === name);
    if (market && leverage > market.maxLeverage) setLeverage(market.maxLeverage);
  };

  const run = async (cmd: 'start_bot' | 'stop_bot', args: Record<string, unknown> = {}) => {
    setBusy(true);
    setError(null);
    try {
      await invoke(cmd, args);
      onStatusChange();
    } catch (failure) {
      setError(String(failure));
    } finally {
      setBusy(false);
    }
  };

  const toggleSignalOnly = async () => {
    if (!status?.running) return;
    try {
      await invoke('set_signal_only', { enabled: !status.signal_only });
      onStatusChange();
    } catch (failure) {
      setError(String(failure));
    }
  };

  return (
    <section data-testid="engine-controls" className="flex flex-col gap-3 bg-surface-container p-4">
      <div className={`${label} font-semibold`}>Engine Controls</div>
      {running ? (
        <div className="flex gap-3">
          <button
            type="button"
            disabled={busy}
            onClick={() => void run('stop_bot')}
            className="flex-1 bg-destructive px-4 py-2.5 text-sm font-medium text-destructive-foreground hover:bg-destructive/80 disabled:opacity-50"
          >
            {busy ? 'Stopping...' : 'Stop Engine'}
          </button>
          <button
            type="button"
            onClick={() => void toggleSignalOnly()}
            className={
              status?.signal_only
                ? 'bg-warning/20 px-4 py-2.5 text-sm font-medium text-warning hover:bg-warning/30'
                : 'bg-surface-container-high px-4 py-2.5 text-sm font-medium text-foreground hover:bg-surface-container-highest'
            }
          >
            {status?.signal_only ? 'Signal Only: ON' : 'Signal Only: OFF'}
          </button>
        </div>
      ) : (
        <>
          <div className="flex flex-col gap-1.5">
            <span className={label}>Market</span>
            <button
              type="button"
              onClick={() => setSelectorOpen(true)}
              data-testid="market-button"
              className="flex w-full items-center gap-2 bg-surface-container-high px-3 py-2 text-left hover:bg-surface-container-highest"
            >
              <span className="text-sm font-medium">{coin}</span>
              <span className="text-[9px] text-muted-foreground">{`${maxLeverage}x max`}</span>
              <span className="ml-auto text-[10px] text-muted-foreground">▼</span>
            </button>
          </div>
          <div className="flex flex-col gap-1.5">
            <div className="flex items-baseline justify-between">
              <label htmlFor="engine-leverage" className={label}>
                Leverage
              </label>
              <span data-testid="leverage-value" className="font-mono text-sm font-semibold">{`${leverage}x`}</span>
            </div>
            <input
              id="engine-leverage"
              type="range"
              min={1}
              max={maxLeverage}
              step={1}
              value={leverage}
              onChange={(e) => setLeverage(Number(e.target.value))}
              className="w-full accent-primary"
            />
            <div className="flex justify-between text-[9px] text-muted-foreground">
              <span>1x</span>
              <span data-testid="leverage-max">{`${maxLeverage}x`}</span>
            </div>
          </div>
          <div className="grid grid-cols-2 gap-3">
            <div className="bg-surface-container-high p-3" data-testid="stop-preview">
              <div className="text-[9px] uppercase tracking-widest">Stop Loss</div>
              <div className="font-mono text-sm font-semibold text-destructive" data-testid="stop-bps">{`${stopBps} bps`}</div>
              <div className="text-[9px] text-muted-foreground">10% ROE</div>
            </div>
            <div className="bg-surface-container-high p-3" data-testid="tp-preview">
              <div className="text-[9px] uppercase tracking-widest">Take Profit</div>
              <div className="font-mono text-sm font-semibold text-success" data-testid="tp-bps">{`${tpBps} bps`}</div>
              <div className="text-[9px] text-muted-foreground">32% ROE</div>
            </div>
          </div>
          <button
            type="button"
            disabled={busy}
            onClick={() => void run('start_bot', { coin, maxLeverage: leverage })}
            className="btn-primary-gradient clip-kinetic w-full px-4 py-2.5 text-sm font-semibold text-primary-foreground disabled:opacity-50"
          >
            {busy ? 'Starting...' : 'Start Engine'}
          </button>
        </>
      )}
      {selectorOpen && <MarketSelector selected={coin} onSelect={choose} onClose={() => setSelectorOpen(false)} />}
      {error !== null && <div className="text-xs text-destructive" data-testid="engine-error">{error}</div>}
    </section>
  );
}
