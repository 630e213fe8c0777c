// One listed perpetual market of the exchange as the market selector shows it. A market of a named
// perpetual dex carries "dex:COIN" as its name, which is passed on unchanged.
export interface MarketRow {
  name: string;
  maxLeverage: number;
  szDecimals: number;
  midPx: number;
  prevDayPx: number;
  change24h: number;
  funding: number;
  volume24h: number;
  openInterest: number;
}
