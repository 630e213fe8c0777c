// The candle chart's option model: the fixed set-up (two panes sharing one zoom, linked pointers,
// pane titles drawn on the canvas) and the update built from the two query results.
//
//   chart.setOption(baseOption());  chart.setOption(updateOption(candles, points), { replaceMerge: ['series', 'dataset'] });
import { chartPalette as P } from './chartSettings';

// `get_candle_history`: one candle, its open time in milliseconds.
export interface CandleDto {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

// `get_indicator_history`: the fields the chart draws; `ts` in microseconds, a non-finite value as null.
export interface IndicatorPoint {
  ts: number;
  cdm_momentum: number | null;
  vpin_rolling: number | null;
  flow_imb_1m: number | null;
  obi_weighted_imbalance: number | null;
  [key: string]: number | null;
}

const AXIS_LABEL = { color: P.text, fontSize: 10 };
const MONO = 'monospace';

function title(left: number, top: number | string, text: string, fill: string, bold = false) {
  return {
    type: 'text',
    left,
    top,
    silent: true,
    style: { text, fill, font: `${bold ? 'bold ' : ''}10px ${MONO}` },
  };
}

export function baseOption() {
  return {
    animation: false,
    grid: [
      { left: 60, right: 20, top: 30, bottom: '38%' },
      { left: 60, right: 20, top: '68%', bottom: '8%' },
    ],
    xAxis: [
      { type: 'category', gridIndex: 0, show: false, boundaryGap: true, data: [] as string[] },
      {
        type: 'time',
        gridIndex: 1,
        axisLine: { lineStyle: { color: P.axis } },
        // Close to the axis line: the labels must clear the zoom slider below them.
        axisLabel: { ...AXIS_LABEL, margin: 4 },
        splitLine: { show: false },
      },
    ],
    yAxis: [
      { gridIndex: 0, scale: true, splitLine: { lineStyle: { color: P.grid } }, axisLabel: AXIS_LABEL, axisLine: { show: false } },
      { gridIndex: 0, min: 0, max: 0.004, show: false },
      { gridIndex: 1, scale: true, splitLine: { lineStyle: { color: P.grid } }, axisLabel: AXIS_LABEL, axisLine: { show: false } },
    ],
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'cross', lineStyle: { color: P.crosshair }, crossStyle: { color: P.crosshair } },
      backgroundColor: 'rgba(13,17,23,0.9)',
      borderColor: P.axis,
      textStyle: { color: P.text, fontSize: 11 },
    },
    axisPointer: { link: [{ xAxisIndex: 'all' }] },
    dataZoom: [
      { type: 'inside', xAxisIndex: [0, 1], zoomOnMouseWheel: false, moveOnMouseWheel: true },
      // Along the bottom edge, below the time axis labels. Without the brush the slider has no move
      // bar above it (which would cover the labels); the window is moved by dragging its filler.
      {
        type: 'slider',
        xAxisIndex: [0, 1],
        bottom: 0,
        height: 20,
        brushSelect: false,
        borderColor: P.axis,
        fillerColor: 'rgba(0,229,255,0.08)',
        textStyle: AXIS_LABEL,
      },
    ],
    graphic: [
      title(10, 6, 'PRICE', P.text, true),
      title(60, 6, 'VOL', 'rgba(0,229,255,0.5)'),
      title(10, '64%', 'FLOW', P.text, true),
      title(55, '64%', 'CDM', P.cdm),
      title(90, '64%', 'VPIN', P.vpin),
      title(130, '64%', 'Flow', P.flow),
      title(170, '64%', 'OBI', P.obi),
    ],
    series: [],
  };
}

// The largest volume, at least 0.001; the volume axis reaches four times it so the bars fill at
// most the lowest quarter of the price pane.
export function volumeMax(candles: readonly CandleDto[]): number {
  let max = 0.001;
  for (const c of candles) if (c.volume > max) max = c.volume;
  return max;
}

const LINES = [
  { name: 'CDM', field: 'cdm_momentum', color: P.cdm },
  { name: 'VPIN', field: 'vpin_rolling', color: P.vpin },
  { name: 'Flow 1m', field: 'flow_imb_1m', color: P.flow },
  { name: 'OBI', field: 'obi_weighted_imbalance', color: P.obi },
] as const;

// One formatter for every label: building one per candle costs more than the whole drawing.
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

export function updateOption(candles: readonly CandleDto[], points: readonly IndicatorPoint[]) {
  const series: Record<string, unknown>[] = [
    {
      name: 'Price',
      type: 'candlestick',
      xAxisIndex: 0,
      yAxisIndex: 0,
      animation: false,
      barWidth: '98%',
      itemStyle: { color: P.bullish, color0: P.bearish, borderColor: P.bullish, borderColor0: P.bearish },
      data: candles.map((c) => [c.open, c.close, c.low, c.high]),
    },
    {
      name: 'Volume',
      type: 'bar',
      xAxisIndex: 0,
      yAxisIndex: 1,
      animation: false,
      barWidth: '60%',
      silent: true,
      data: candles.map((c) => ({
        value: c.volume,
        itemStyle: { color: c.close >= c.open ? P.volumeBull : P.volumeBear },
      })),
    },
  ];
  // One point per answered row (the back end answers at most 20,000 for any window), drawn as
  // answered. The lines read one shared table of columns: a few flat arrays instead of a small
  // array per point for each line.
  const lines: Record<string, (number | null)[]> = { time: points.map((p) => Math.floor(p.ts / 1000)) };
  if (points.length > 0) {
    for (const line of LINES) {
      lines[line.field] = points.map((p) => p[line.field] ?? null);
      series.push({
        name: line.name,
        type: 'line',
        xAxisIndex: 1,
        yAxisIndex: 2,
        datasetIndex: 0,
        encode: { x: 'time', y: line.field },
        animation: false,
        showSymbol: false,
        symbol: 'none',
        lineStyle: { width: 1, color: line.color },
        itemStyle: { color: line.color },
      });
    }
  }
  return {
    dataset: [{ source: lines }],
    xAxis: [{ data: candles.map((c) => TIME_OF_DAY.format(c.time)) }, {}],
    yAxis: [{}, { max: volumeMax(candles) * 4 }, {}],
    series,
  };
}
