import { describe, expect, it } from 'vitest';
import { usdcBaseUnits } from '../onboarding/DepositScreen';
import { formatTokenAmount, formatUsdAmount } from './amountFormat';

describe('amount texts', () => {
  it.each([
    ['0', '<0.0001'],
    ['0.00009999', '<0.0001'],
    ['0.0001', '0.0001'],
    ['1.23456', '1.2346'],
    ['12345.5', '12345.5000'],
    ['abc', '—'],
    ['', '—'],
  ])('token amount %s is %s', (text, shown) => expect(formatTokenAmount(text)).toBe(shown));

  it.each([
    [null, '—'],
    [0, '0.00'],
    [1234.5, '1,234.50'],
    [1234567.891, '1,234,567.89'],
  ])('dollar amount %s is %s', (value, shown) => expect(formatUsdAmount(value)).toBe(shown));

  it.each([
    [10, 10_000_000n],
    [12.3456789, 12_345_679n],
    [12.0000005, 12_000_001n],
    [100, 100_000_000n],
    [1e21, 10n ** 27n],
  ])('deposit of %s is %s USDC base units', (amount, units) => expect(usdcBaseUnits(amount)).toBe(units));
});
