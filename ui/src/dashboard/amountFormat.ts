// Amount texts of the account badge. An unknown value is "—".
//
//   formatTokenAmount('0.5') === '0.5000';  formatUsdAmount(1234.5) === '1,234.50'

// A token amount from its decimal text: 4 decimals, no grouping; anything below 0.0001 (zero too)
// is "<0.0001".
export function formatTokenAmount(text: string): string {
  const value = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(value)) return '—';
  if (value < 0.0001) return '<0.0001';
  return value.toFixed(4);
}

// A dollar amount in the en-US form with exactly 2 decimals and thousands separated by commas.
export function formatUsdAmount(value: number | null | undefined): string {
  if (value === null || value === undefined) return '—';
  return value.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}
