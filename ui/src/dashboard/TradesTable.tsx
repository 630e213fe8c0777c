// The closed trades as received (newest exit first), striped; "No trades yet." when there are none.
import { fixed, isNumber, type TradeRecord } from './types';

const head = 'px-3 py-2 text-[10px] font-medium uppercase tracking-widest text-muted-foreground';

export function TradesTable({ trades }: { trades: TradeRecord[] }) {
  return (
    <div className="overflow-x-auto">
      <table className="w-full border-collapse text-sm" data-testid="trades-table">
        <thead>
          <tr className="bg-surface-container-high">
            <th className={`${head} text-left`}>Time</th>
            <th className={`${head} text-left`}>Dir</th>
            <th className={`${head} text-right`}>Entry</th>
            <th className={`${head} text-right`}>Exit</th>
            <th className={`${head} text-right`}>PnL</th>
            <th className={`${head} text-left`}>Reason</th>
          </tr>
        </thead>
        <tbody>
          {trades.length === 0 ? (
            <tr>
              <td colSpan={6} className="px-3 py-6 text-center text-muted-foreground">
                No trades yet.
              </td>
            </tr>
          ) : (
            trades.map((t, i) => {
              const pnl = t.pnl;
              const gain = isNumber(pnl) && pnl >= 0;
              return (
                <tr key={`${t.entry_time}-${t.exit_time}-${i}`} className="zebra-row">
                  <td className="px-3 py-1.5 font-mono text-xs">{new Date(t.entry_time / 1000).toLocaleTimeString()}</td>
                  <td className={`px-3 py-1.5 font-medium ${t.direction === 'long' ? 'text-success' : 'text-destructive'}`}>
                    {t.direction.toUpperCase()}
                  </td>
                  <td className="px-3 py-1.5 text-right font-mono tabular-nums">{fixed(t.entry_price, 1)}</td>
                  <td className="px-3 py-1.5 text-right font-mono tabular-nums">{fixed(t.exit_price, 1)}</td>
                  <td
                    className={`px-3 py-1.5 text-right font-mono font-medium tabular-nums ${
                      !isNumber(pnl) ? 'text-muted-foreground' : gain ? 'text-success' : 'text-destructive'
                    }`}
                  >
                    {isNumber(pnl) ? `${gain ? '+' : ''}${pnl.toFixed(2)}` : '—'}
                  </td>
                  <td className="px-3 py-1.5 text-xs text-muted-foreground">{t.exit_reason}</td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
