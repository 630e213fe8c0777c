// The back end's records that the dashboard reads, as the commands send them. A float that was
// not finite on the back end arrives as null, so every float here may be null.

// `get_status`: the engine slot. A stopped engine reports an empty coin.
export interface BotStatus {
  running: boolean;
  signal_only: boolean;
  coin: string;
  uptime_secs: number;
}

// `get_live_snapshot`: the running engine's latest published state (null while no engine runs).
export interface SnapshotDto {
  timestamp: number;
  rsi14_1m: number | null;
  rsi14_5m: number | null;
  rsi14_15m: number | null;
  rsi14_30m: number | null;
  amro: number | null;
  vpin: number | null;
  obi: number | null;
  cdm: number | null;
  wfi: number | null;
  flow_imbalance: number | null;
  smart_money: number | null;
  volatility_regime: string;
  trend_filter: string;
  direction: string;
  quality: number;
  leading_pts: number;
  position_state: string;
  position_direction: string;
  entry_price: number | null;
  favorable_bps: number | null;
  last_price: number | null;
  equity: number | null;
}

// `get_stats`: an all-winning history has an infinite profit factor, which arrives as null.
export interface TradeStats {
  win_rate: number | null;
  avg_win: number | null;
  avg_loss: number | null;
  profit_factor: number | null;
  total_pnl: number | null;
  trade_count: number;
}

// `get_trade_log`: times in microseconds since the Unix epoch; newest exit first.
export interface TradeRecord {
  entry_time: number;
  exit_time: number;
  direction: string;
  entry_price: number | null;
  exit_price: number | null;
  size_btc: number | null;
  notional: number | null;
  pnl: number | null;
  fees: number | null;
  exit_reason: string;
  setup_pattern: string | null;
  confidence: string | null;
  coin: string;
}

// The mid price of each market by name, from the "market-prices" event.
export type PriceMap = Record<string, number>;

// The display form of a number with a fixed number of decimals; a value that is not a finite
// number (null from the back end) has none and reads "—".
export function fixed(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '—';
}

export function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}
