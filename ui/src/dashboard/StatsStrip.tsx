// Five statistic tiles of the closed trades; "—" in every caption and value until stats arrive.
import { fixed, type TradeStats } from './types';

const dollars = (v: number | null) => (fixed(v, 2) === '—' ? '—' : `$${fixed(v, 2)}`);
const percent = (v: number | null) => (typeof v === 'number' && Number.isFinite(v) ? `${(v * 100).toFixed(1)}%` : '—');

export function StatsStrip({ stats }: { stats: TradeStats | null }) {
  const tiles: [string, string][] = stats
    ? [
        ['Trades', String(stats.trade_count ?? '—')],
        ['Win Rate', percent(stats.win_rate)],
        ['Profit Factor', fixed(stats.profit_factor, 2)],
        ['Avg Win', dollars(stats.avg_win)],
        ['Avg Loss', dollars(stats.avg_loss)],
      ]
    : Array.from({ length: 5 }, () => ['—', '—'] as [string, string]);
  return (
    <section data-testid="stats-strip" className="grid grid-cols-3 gap-3 lg:grid-cols-5">
      {tiles.map(([caption, value], i) => (
        <div key={i} className="bg-surface-container p-3" data-stat={caption}>
          <div className="text-[10px] uppercase tracking-widest text-muted-foreground">{caption}</div>
          <div className="font-display text-base font-semibold tabular-nums">{value}</div>
        </div>
      ))}
    </section>
  );
}
