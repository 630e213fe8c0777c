// The snapshot's indicators in two captioned grids: momentum (the four RSIs) and order flow.
import { TickValue } from './TickValue';
import type { SnapshotDto } from './types';

interface Item {
  label: string;
  value: number | null;
  decimals: number;
}

export function IndicatorGroup({ label, items, columns }: { label: string; items: Item[]; columns: 3 | 4 }) {
  return (
    <div data-group={label}>
      <div className="mb-1.5 text-[10px] uppercase tracking-widest text-muted-foreground">{label}</div>
      <div className={`grid gap-2 ${columns === 4 ? 'grid-cols-4' : 'grid-cols-3'}`}>
        {items.map((item) => (
          <div key={item.label} className="bg-surface-container p-2 text-center" data-tile={item.label}>
            <div className="text-[9px] uppercase tracking-widest text-muted-foreground">{item.label}</div>
            <TickValue
              value={item.value}
              format={(v) => v.toFixed(item.decimals)}
              className="font-mono text-sm font-semibold tabular-nums"
            />
          </div>
        ))}
      </div>
    </div>
  );
}

export function IndicatorTiles({ snapshot }: { snapshot: SnapshotDto | null }) {
  if (!snapshot) return <div className="text-sm text-muted-foreground">Waiting for data...</div>;
  const s = snapshot;
  return (
    <div className="flex flex-col gap-3" data-testid="indicator-tiles">
      <IndicatorGroup
        label="Momentum"
        columns={4}
        items={[
          { label: 'RSI 1m', value: s.rsi14_1m, decimals: 1 },
          { label: 'RSI 5m', value: s.rsi14_5m, decimals: 1 },
          { label: 'RSI 15m', value: s.rsi14_15m, decimals: 1 },
          { label: 'RSI 30m', value: s.rsi14_30m, decimals: 1 },
        ]}
      />
      <IndicatorGroup
        label="Flow"
        columns={3}
        items={[
          { label: 'VPIN', value: s.vpin, decimals: 3 },
          { label: 'OBI', value: s.obi, decimals: 3 },
          { label: 'CDM', value: s.cdm, decimals: 3 },
          { label: 'Flow', value: s.flow_imbalance, decimals: 3 },
          { label: 'WFI', value: s.wfi, decimals: 3 },
          { label: 'SM', value: s.smart_money, decimals: 3 },
        ]}
      />
    </div>
  );
}
