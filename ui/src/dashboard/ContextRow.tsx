// One label and value line of the position panel's market context. A number given with its
// formatter becomes a TickValue; otherwise the text shows, "—" when there is none.
import { TickValue } from './TickValue';

// The colour class of a signal direction text (any letter case).
export function directionColor(direction: string): string {
  const lower = direction.toLowerCase();
  return lower === 'long' ? 'text-success' : lower === 'short' ? 'text-destructive' : 'text-muted-foreground';
}

export function ContextRow({
  label,
  value,
  mono = false,
  color,
  numericValue,
  formatFn,
}: {
  label: string;
  value?: string | null;
  mono?: boolean;
  color?: string;
  numericValue?: number | null;
  formatFn?: (value: number) => string;
}) {
  const style = `text-sm font-medium${mono ? ' font-mono tabular-nums' : ''}`;
  return (
    <div className="flex items-baseline justify-between gap-3" data-row={label}>
      <span className="text-xs text-muted-foreground">{label}</span>
      {numericValue !== undefined && numericValue !== null && formatFn ? (
        <TickValue value={numericValue} format={formatFn} className={style} defaultClass="text-foreground" />
      ) : (
        <span className={`${style} ${color ?? 'text-foreground'}`}>{value ?? '—'}</span>
      )}
    </div>
  );
}
