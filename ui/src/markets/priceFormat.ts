// Display texts of market numbers: a price with as many decimals as its size calls for, and a
// dollar amount in thousands, millions or billions.
//
//   formatPrice(0.0001) === '0.000100'   formatCompactUsd(2_345_678) === '$2.35M'

export function formatPrice(x: number): string {
  if (x >= 10_000) return x.toLocaleString(undefined, { maximumFractionDigits: 0 });
  if (x >= 100) return x.toLocaleString(undefined, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  if (x >= 1) return x.toFixed(2);
  if (x >= 0.01) return x.toFixed(4);
  if (x >= 0.0001) return x.toFixed(6);
  return x.toFixed(8);
}

export function formatCompactUsd(x: number): string {
  if (x >= 1e9) return `$${(x / 1e9).toFixed(2)}B`;
  if (x >= 1e6) return `$${(x / 1e6).toFixed(2)}M`;
  if (x >= 1e3) return `$${(x / 1e3).toFixed(1)}K`;
  return `$${x.toFixed(0)}`;
}
