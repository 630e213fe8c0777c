// The network mode: what `velmora:network` yields, what switching keeps and deletes, and the
// per-network constants.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  chainsFor,
  clearWalletConnectSessions,
  pageReload,
  profileFor,
  readNetwork,
  switchNetwork,
} from './network';

afterEach(() => vi.restoreAllMocks());

describe('readNetwork', () => {
  const cases: { name: string; stored: string | null; want: string }[] = [
    { name: 'absent', stored: null, want: 'mainnet' },
    { name: 'testnet', stored: 'testnet', want: 'testnet' },
    { name: 'mainnet', stored: 'mainnet', want: 'mainnet' },
    { name: 'other letter case', stored: 'Testnet', want: 'mainnet' },
    { name: 'capitals', stored: 'TESTNET', want: 'mainnet' },
    { name: 'padded', stored: ' testnet', want: 'mainnet' },
    { name: 'another word', stored: 'devnet', want: 'mainnet' },
  ];
  it.each(cases)('$name', ({ stored, want }) => {
    if (stored !== null) window.localStorage.setItem('velmora:network', stored);
    expect(readNetwork()).toBe(want);
  });

  it('falls back to mainnet when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(readNetwork()).toBe('mainnet');
  });

  it('is fixed when the page script is evaluated', async () => {
    window.localStorage.setItem('velmora:network', 'testnet');
    vi.resetModules();
    const fresh = await import('./network');
    window.localStorage.setItem('velmora:network', 'mainnet');
    expect(fresh.pageNetwork).toBe('testnet');
    expect(fresh.isTestnet).toBe(true);
    expect(fresh.networkProfile.chain.id).toBe(421614);
  });
});

describe('switchNetwork', () => {
  const seed = () => {
    for (const key of [
      'velmora:network',
      'wagmi.store',
      'wagmi.recentConnectorId',
      'wagmi.injected.connected',
      'rk-recent',
      'wc@2:core:0.3//keychain',
      'wc@2:client:0.3//session',
      'unrelated',
      'xwagmi.store',
    ]) {
      window.localStorage.setItem(key, 'x');
    }
  };

  it('stores the choice, deletes the wallet kit and WalletConnect keys only, and reloads', () => {
    seed();
    const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => {});
    switchNetwork('testnet');
    expect(window.localStorage.getItem('velmora:network')).toBe('testnet');
    const left = Object.keys(window.localStorage).sort();
    expect(left).toEqual(['unrelated', 'velmora:network', 'xwagmi.store']);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('does not reload when the choice cannot be stored', () => {
    seed();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const reload = vi.spyOn(pageReload, 'reload').mockImplementation(() => {});
    switchNetwork('testnet');
    expect(reload).not.toHaveBeenCalled();
  });
});

it('clearWalletConnectSessions deletes every "wc@" key and nothing else', () => {
  for (const key of ['wc@2:a', 'wc@2:b', 'wagmi.store', 'velmora:network', 'w c@']) {
    window.localStorage.setItem(key, 'x');
  }
  clearWalletConnectSessions();
  expect(Object.keys(window.localStorage).sort()).toEqual(['velmora:network', 'w c@', 'wagmi.store']);
});

describe('network constants', () => {
  it('mainnet', () => {
    const p = profileFor('mainnet');
    expect([p.chain.id, p.hlChainName, p.signatureChainId, p.signatureChainIdDecimal]).toEqual([
      42161,
      'Mainnet',
      '0xa4b1',
      42161,
    ]);
    expect(p.usdcAddress).toBe('0xaf88d065e77c8cC2239327C5EDb3A432268e5831');
    expect(p.hlBridgeAddress).toBe('0x2Df1c51E09aECF9cacB7bc98cB1742757f163dF7');
    expect(p.hlApiBase).toBe('https://api.hyperliquid.xyz');
    expect(chainsFor('mainnet').map((c) => c.id)).toEqual([42161, 1, 421614]);
  });
  it('testnet', () => {
    const p = profileFor('testnet');
    expect([p.chain.id, p.hlChainName, p.signatureChainId, p.signatureChainIdDecimal]).toEqual([
      421614,
      'Testnet',
      '0x66eee',
      421614,
    ]);
    expect(p.usdcAddress).toBe('0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d');
    expect(p.hlBridgeAddress).toBe('0x08cfc1B6b2dCF36A1480b99353A354AA8AC56f89');
    expect(p.hlApiBase).toBe('https://api.hyperliquid-testnet.xyz');
    expect(chainsFor('testnet').map((c) => c.id)).toEqual([421614, 11155111, 1, 42161]);
  });
});
