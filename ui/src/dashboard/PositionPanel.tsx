// The position, the run's totals and the market context, in two cards. Without a snapshot (no run
// seen yet) it shows "No Position" and "Engine stopped"; the price then comes from the mid price.
import { ContextRow, directionColor } from './ContextRow';
import { TickValue } from './TickValue';
import { fixed, isNumber, type SnapshotDto, type TradeStats } from './types';

const signed = (v: number, decimals: number) => `${v >= 0 ? '+' : ''}${v.toFixed(decimals)}`;
const bps = (v: number) => `${signed(v, 1)} bps`;
const dollars2 = (v: number) => `$${v.toFixed(2)}`;
const dollars1 = (v: number) => `$${v.toFixed(1)}`;
const whole = (v: number) => v.toFixed(0);

export function PositionPanel({
  snapshot,
  stats,
  midPrice,
}: {
  snapshot: SnapshotDto | null;
  stats: TradeStats | null;
  midPrice: number | null;
}) {
  const open = snapshot?.position_state === 'open';
  const price = snapshot && isNumber(snapshot.last_price) ? snapshot.last_price : midPrice;
  const pnl = stats?.total_pnl;
  const equity = snapshot?.equity;
  const favorable = snapshot?.favorable_bps;
  const long = (snapshot?.position_direction ?? '').toLowerCase() === 'long';

  return (
    <div className="grid grid-cols-1 gap-3 lg:grid-cols-2">
      <section data-testid="position-card" className="flex items-start justify-between gap-4 bg-surface-container p-4">
        <div>
          <div className="text-[10px] uppercase tracking-widest text-muted-foreground">Position</div>
          {open && snapshot ? (
            <>
              <div
                data-testid="position-direction"
                className={`font-display text-2xl font-bold ${long ? 'text-success' : 'text-destructive'}`}
              >
                {snapshot.position_direction.toUpperCase()}
              </div>
              <div className="text-sm text-muted-foreground">
                @ <span className="font-mono tabular-nums text-foreground">{fixed(snapshot.entry_price, 1)}</span>
              </div>
              {favorable !== null && favorable !== undefined && (
                <div data-testid="favorable-bps">
                  <TickValue
                    value={favorable}
                    format={bps}
                    className="font-mono text-lg font-semibold tabular-nums"
                    defaultClass={favorable >= 0 ? 'text-success' : 'text-destructive'}
                  />
                </div>
              )}
            </>
          ) : (
            <div className="font-display text-xl text-muted-foreground">No Position</div>
          )}
        </div>
        <div className="flex gap-6 text-right">
          <div data-testid="total-pnl">
            <div className="text-[10px] uppercase tracking-widest text-muted-foreground">Total PnL</div>
            {stats && isNumber(pnl) ? (
              <div className={`font-mono text-2xl font-bold tabular-nums ${pnl >= 0 ? 'text-success' : 'text-destructive'}`}>
                {`${pnl >= 0 ? '+' : ''}$${pnl.toFixed(2)}`}
              </div>
            ) : (
              <div className="font-mono text-2xl text-muted-foreground">—</div>
            )}
          </div>
          <div data-testid="equity">
            <div className="text-[10px] uppercase tracking-widest text-muted-foreground">Equity</div>
            {snapshot && isNumber(equity) && equity > 0 ? (
              <TickValue
                value={equity}
                format={dollars2}
                className="font-mono text-2xl font-bold tabular-nums"
                defaultClass="text-primary"
              />
            ) : (
              <div className="font-mono text-2xl text-muted-foreground">—</div>
            )}
          </div>
        </div>
      </section>
      <section data-testid="market-context" className="bg-surface-container p-4">
        <div className="mb-2 text-[10px] uppercase tracking-widest text-muted-foreground">Market Context</div>
        <div className="grid grid-cols-2 gap-x-6 gap-y-1.5">
          <ContextRow label="Price" mono numericValue={isNumber(price) && price > 0 ? price : null} formatFn={dollars1} />
          {snapshot ? (
            <>
              <ContextRow label="Direction" value={snapshot.direction} color={directionColor(snapshot.direction)} />
              <ContextRow label="Trend" value={snapshot.trend_filter} />
              <ContextRow label="Volatility" value={snapshot.volatility_regime} />
              <ContextRow label="Quality" mono numericValue={snapshot.quality} formatFn={whole} />
              <ContextRow label="Leading" mono numericValue={snapshot.leading_pts} formatFn={whole} />
            </>
          ) : (
            <ContextRow label="Status" value="Engine stopped" />
          )}
        </div>
      </section>
    </div>
  );
}
