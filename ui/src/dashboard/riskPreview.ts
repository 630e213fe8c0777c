// The stop and take-profit distances, in basis points of price, that an engine start derives from
// its maximum leverage L (1000 / L and 3200 / L: 10 % and 32 % of the margin), rounded to one
// decimal for display.
//
//   riskPreview(7)  // { stopBps: 142.9, tpBps: 457.1 }
export function riskPreview(leverage: number): { stopBps: number; tpBps: number } {
  const oneDecimal = (x: number) => Math.round(x * 10) / 10;
  return { stopBps: oneDecimal(1000 / leverage), tpBps: oneDecimal(3200 / leverage) };
}
