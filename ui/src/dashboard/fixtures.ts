// Back-end records for the dashboard's tests, in the commands' JSON shapes.
import type { BotStatus, SnapshotDto, TradeRecord, TradeStats } from './types';

export const STOPPED: BotStatus = { running: false, signal_only: false, coin: '', uptime_secs: 0 };
export const LIVE: BotStatus = { running: true, signal_only: false, coin: 'ETH', uptime_secs: 12 };

export function snapshot(over: Partial<SnapshotDto> = {}): SnapshotDto {
  return {
    timestamp: 1_765_000_000_000_000,
    rsi14_1m: 55.04,
    rsi14_5m: 48.26,
    rsi14_15m: 61.5,
    rsi14_30m: 39.99,
    amro: 0.1,
    vpin: 0.41234,
    obi: -0.0714,
    cdm: 1.2,
    wfi: 0.0005,
    flow_imbalance: 0.55,
    smart_money: -0.25,
    volatility_regime: 'Medium',
    trend_filter: 'StructuralUp',
    direction: 'Long',
    quality: 3,
    leading_pts: 3,
    position_state: 'no_position',
    position_direction: 'Flat',
    entry_price: null,
    favorable_bps: null,
    last_price: 3012.34,
    equity: 1000.5,
    ...over,
  };
}

export const STATS: TradeStats = {
  win_rate: 0.5,
  avg_win: 12.5,
  avg_loss: -7.25,
  profit_factor: 1.724,
  total_pnl: -5,
  trade_count: 4,
};

export function trade(over: Partial<TradeRecord> = {}): TradeRecord {
  return {
    entry_time: Date.UTC(2026, 11, 17, 9, 30, 15) * 1000,
    exit_time: Date.UTC(2026, 11, 17, 9, 40, 0) * 1000,
    direction: 'long',
    entry_price: 97250.04,
    exit_price: 97310.06,
    size_btc: 0.01,
    notional: 972.5,
    pnl: 0.6,
    fees: 0.42,
    exit_reason: 'take_profit',
    setup_pattern: null,
    confidence: null,
    coin: 'BTC',
    ...over,
  };
}

// The main dex's market list as the exchange answers {"type":"meta"}.
export const META = {
  universe: [
    { name: 'SOL', szDecimals: 2, maxLeverage: 20 },
    { name: 'BTC', szDecimals: 5, maxLeverage: 40 },
    { name: 'OLD', szDecimals: 1, maxLeverage: 3, isDelisted: true },
    { name: 'ETH', szDecimals: 4, maxLeverage: 25 },
    { name: 'HYPE', szDecimals: 2, maxLeverage: 50 },
  ],
};
