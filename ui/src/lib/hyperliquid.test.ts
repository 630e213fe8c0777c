// The page's reads from the exchange: the summed account value and the agent role check.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountState, scriptedExchange } from '../test/exchange';
import { fetchAccountValue, isApprovedAgentOf } from './hyperliquid';

afterEach(() => vi.unstubAllGlobals());

const MASTER = '0xAbCd000000000000000000000000000000000001';
const AGENT = '0x2222222222222222222222222222222222222222';

describe('fetchAccountValue', () => {
  const cases: { name: string; perps: unknown; spot: unknown; want: string }[] = [
    { name: 'perps and spot USDC', perps: accountState('100'), spot: { balances: [{ coin: 'USDC', total: '250.5' }] }, want: '350.5' },
    { name: 'spot failing', perps: accountState('100'), spot: [500, {}], want: '100' },
    { name: 'no USDC entry', perps: accountState('7'), spot: { balances: [{ coin: 'PURR', total: '9' }] }, want: '7' },
    { name: 'unparsable values', perps: accountState('n/a'), spot: { balances: [{ coin: 'USDC', total: 'x' }] }, want: '0' },
  ];
  it.each(cases)('$name', async ({ perps, spot, want }) => {
    const exchange = scriptedExchange({ clearinghouseState: () => perps, spotClearinghouseState: () => spot });
    const state = await fetchAccountValue(MASTER);
    expect(state.marginSummary.accountValue).toBe(want);
    expect(exchange.info().map((r) => [r.url, r.body])).toEqual([
      ['https://api.hyperliquid.xyz/info', { type: 'clearinghouseState', user: MASTER }],
      ['https://api.hyperliquid.xyz/info', { type: 'spotClearinghouseState', user: MASTER }],
    ]);
  });

  it('rejects on a failed perps answer', async () => {
    scriptedExchange({ clearinghouseState: () => [429, {}], spotClearinghouseState: () => ({ balances: [] }) });
    await expect(fetchAccountValue(MASTER)).rejects.toThrow('Hyperliquid perps info request failed: 429');
  });
});

describe('isApprovedAgentOf', () => {
  const cases: { name: string; role: unknown; want: boolean }[] = [
    { name: 'agent of this wallet, other letter case', role: { role: 'agent', data: { user: MASTER.toLowerCase() } }, want: true },
    { name: 'agent of another wallet', role: { role: 'agent', data: { user: AGENT } }, want: false },
    { name: 'agent without data', role: { role: 'agent' }, want: false },
    { name: 'missing', role: { role: 'missing' }, want: false },
    { name: 'sub-account of this wallet', role: { role: 'subAccount', data: { master: MASTER } }, want: false },
  ];
  it.each(cases)('$name', async ({ role, want }) => {
    const exchange = scriptedExchange({ userRole: () => role });
    expect(await isApprovedAgentOf(AGENT, MASTER)).toBe(want);
    expect(exchange.info()[0]!.body).toEqual({ type: 'userRole', user: AGENT });
  });
});
