// The chart's option model: two panes under one zoom, the volume axis's maximum, the volume bar
// colours, the indicator times in milliseconds and the removal of lines without indicator points.
import { describe, expect, it } from 'vitest';
import { baseOption, updateOption, type CandleDto, type IndicatorPoint } from './chartOption';
import { chartPalette } from './chartSettings';

const candle = (open: number, close: number, volume: number): CandleDto => ({
  time: 1_700_000_000_000,
  open,
  high: Math.max(open, close) + 1,
  low: Math.min(open, close) - 1,
  close,
  volume,
});
const point: IndicatorPoint = {
  ts: 1_700_000_000_123_456,
  cdm_momentum: 0.5,
  vpin_rolling: 0.3,
  flow_imb_1m: -0.2,
  obi_weighted_imbalance: null,
};

describe('chart option', () => {
  it('sets up two panes whose time axes zoom together with linked pointers and no animation', () => {
    const o = baseOption();
    expect(o.animation).toBe(false);
    expect(o.grid).toHaveLength(2);
    expect(o.dataZoom.map((z) => [z.type, z.xAxisIndex])).toEqual([
      ['inside', [0, 1]],
      ['slider', [0, 1]],
    ]);
    expect(o.dataZoom[0]).toMatchObject({ zoomOnMouseWheel: false, moveOnMouseWheel: true });
    expect(o.axisPointer.link).toEqual([{ xAxisIndex: 'all' }]);
    expect(o.graphic.map((g) => g.style.text)).toEqual(['PRICE', 'VOL', 'FLOW', 'CDM', 'VPIN', 'Flow', 'OBI']);
  });

  const volumeCases: { name: string; candles: CandleDto[]; max: number }[] = [
    { name: 'no candles', candles: [], max: 0.004 },
    { name: 'all volumes below 0.001', candles: [candle(1, 2, 0.0002), candle(2, 1, 0.0009)], max: 0.004 },
    { name: 'the largest volume', candles: [candle(1, 2, 5), candle(2, 1, 12.5)], max: 50 },
  ];
  it.each(volumeCases)('gives the volume axis four times $name', ({ candles, max }) => {
    expect(updateOption(candles, []).yAxis[1]).toEqual({ max });
  });

  it('draws candles as open-close-low-high with volume coloured by direction, a flat candle rising', () => {
    const o = updateOption([candle(10, 12, 1), candle(12, 11, 2), candle(11, 11, 3)], []);
    const [price, volume] = o.series as { data: unknown[] }[];
    expect(price!.data[0]).toEqual([10, 12, 9, 13]);
    expect((volume!.data as { itemStyle: { color: string } }[]).map((d) => d.itemStyle.color)).toEqual([
      chartPalette.volumeBull,
      chartPalette.volumeBear,
      chartPalette.volumeBull,
    ]);
    expect(o.xAxis[0]!.data).toHaveLength(3);
  });

  it('draws four indicator lines at millisecond times, and none without points', () => {
    const o = updateOption([], [point]);
    const lines = o.series.slice(2) as { name: string; encode: { x: string; y: string } }[];
    expect(lines.map((l) => l.name)).toEqual(['CDM', 'VPIN', 'Flow 1m', 'OBI']);
    const table = o.dataset[0]!.source;
    const at = (l: number) => [table[lines[l]!.encode.x]![0], table[lines[l]!.encode.y]![0]];
    expect(at(0)).toEqual([1_700_000_000_123, 0.5]);
    expect(at(3)).toEqual([1_700_000_000_123, null]);
    expect(updateOption([], []).series.map((s) => s.name)).toEqual(['Price', 'Volume']);
  });
});
