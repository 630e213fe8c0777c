// The dashboard's price chart: the coin's candles with their volume on top and four order-flow
// indicator lines from the engine's telemetry below, sharing one horizontal zoom. Eight interval
// presets choose the candle interval and how many hours back both panes reach; both queries poll
// while the chart is shown. A failed poll is not shown: the panes keep the last result.
import { useQuery } from '@tanstack/react-query';
import { BarChart, CandlestickChart, LineChart } from 'echarts/charts';
import {
  AxisPointerComponent,
  DataZoomInsideComponent,
  DataZoomSliderComponent,
  DatasetComponent,
  GraphicComponent,
  GridComponent,
  TooltipComponent,
} from 'echarts/components';
import * as echarts from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../lib/bridge';
import { baseOption, updateOption, type CandleDto, type IndicatorPoint } from './chartOption';
import { chartIntervals } from './chartSettings';

echarts.use([
  CandlestickChart,
  BarChart,
  LineChart,
  GridComponent,
  TooltipComponent,
  AxisPointerComponent,
  DataZoomInsideComponent,
  DataZoomSliderComponent,
  DatasetComponent,
  GraphicComponent,
  CanvasRenderer,
]);

export const CANDLE_POLL_MS = 10_000;
export const INDICATOR_POLL_MS = 5000;

export function CandleChart({ coin = 'BTC' }: { coin?: string }) {
  const [presetIndex, setPresetIndex] = useState(0);
  const preset = chartIntervals[presetIndex]!;
  const area = useRef<HTMLDivElement>(null);
  const chart = useRef<echarts.ECharts | null>(null);

  const candles = useQuery({
    queryKey: ['candle-chart', coin, preset.key, preset.defaultHours],
    queryFn: () =>
      invoke<CandleDto[]>('get_candle_history', { coin, interval: preset.key, lookbackHours: preset.defaultHours }),
    refetchInterval: CANDLE_POLL_MS,
  }).data;
  const indicators = useQuery({
    queryKey: ['indicators-chart', preset.defaultHours],
    queryFn: () => invoke<IndicatorPoint[]>('get_indicator_history', { hours: preset.defaultHours }),
    refetchInterval: INDICATOR_POLL_MS,
  }).data;

  useEffect(() => {
    const element = area.current!;
    const instance = echarts.init(element);
    instance.setOption(baseOption());
    chart.current = instance;
    const observer = new ResizeObserver(() => instance.resize());
    observer.observe(element);
    return () => {
      observer.disconnect();
      instance.dispose();
      chart.current = null;
    };
  }, []);

  const candleList = Array.isArray(candles) ? candles : [];
  const pointList = Array.isArray(indicators) ? indicators : [];

  useEffect(() => {
    const instance = chart.current;
    if (!instance) return;
    performance.mark('candle-chart-draw-start');
    instance.setOption(updateOption(candleList, pointList), { replaceMerge: ['series', 'dataset'] });
    instance.getZr().flush();
    performance.measure('candle-chart-draw', 'candle-chart-draw-start');
    // Keyed on the query results themselves: the lists above are rebuilt on every render.
  }, [candles, indicators]);

  return (
    <section className="bg-surface-container" data-testid="candle-chart" data-coin={coin}>
      <div className="flex items-center justify-between px-3 py-2">
        <span className="text-[10px] font-medium uppercase text-muted-foreground">{coin}</span>
        <div className="flex items-center gap-1">
          {chartIntervals.map((p, i) => (
            <button
              key={p.key}
              type="button"
              aria-pressed={i === presetIndex}
              onClick={() => setPresetIndex(i)}
              className={`px-2 py-0.5 text-[10px] font-medium uppercase ${
                i === presetIndex
                  ? 'bg-primary text-primary-foreground'
                  : 'text-muted-foreground hover:bg-surface-container-high hover:text-foreground'
              }`}
            >
              {p.label}
            </button>
          ))}
          <span className="ml-2 font-mono text-[10px] tabular-nums text-muted-foreground" data-testid="candle-count">
            {candleList.length > 0 ? `${candleList.length} candles` : '—'}
          </span>
        </div>
      </div>
      <div ref={area} className="h-[500px] w-full" data-testid="chart-area" />
    </section>
  );
}
