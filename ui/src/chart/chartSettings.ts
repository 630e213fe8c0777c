// The chart's interval presets (candle interval and look-back hours, the first is the default) and
// the colours used inside its drawing.

export interface ChartInterval {
  label: string;
  key: string;
  defaultHours: number;
}

export const chartIntervals: readonly ChartInterval[] = [
  { label: '1m', key: '1m', defaultHours: 4 },
  { label: '5m', key: '5m', defaultHours: 12 },
  { label: '15m', key: '15m', defaultHours: 24 },
  { label: '30m', key: '30m', defaultHours: 48 },
  { label: '1H', key: '1h', defaultHours: 72 },
  { label: '4H', key: '4h', defaultHours: 168 },
  { label: '8H', key: '8h', defaultHours: 336 },
  { label: '1D', key: '1d', defaultHours: 720 },
];

export const chartPalette = {
  text: '#8a9bae',
  grid: 'rgba(207,222,231,0.04)',
  bullish: '#00FF9C',
  bearish: '#ff716c',
  volumeBull: 'rgba(0,255,156,0.25)',
  volumeBear: 'rgba(255,113,108,0.25)',
  cdm: '#ffb84d',
  vpin: '#00E5FF',
  flow: '#00FF9C',
  obi: '#04D5FF',
  axis: 'rgba(207,222,231,0.08)',
  crosshair: 'rgba(0,229,255,0.2)',
} as const;
